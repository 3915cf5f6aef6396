// The system's trusted roots as OpenSSL's path validator consults them: its default certificate
// file and hashed directory (which SSL_CERT_FILE and SSL_CERT_DIR override), looked up by
// subject when the validator asks for an issuer rather than all read at the start.
#pragma once

#include <openssl/x509_vfy.h>

#include <memory>

#include "common/result.h"

namespace vx::x509 {

struct TrustStoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using TrustStore = std::unique_ptr<X509_STORE, TrustStoreFree>;

// A store that answers as X509_STORE_set_default_paths' does: the certificate file first, then
// the hashed directory. Of the file, only the certificates whose subject may be the one asked
// for are decoded; a file that the bundle index does not handle (see bundle.h) is loaded whole
// on the first lookup, as OpenSSL loads it. Fails with "X509_STORE_new failed" and the like.
Result<TrustStore> systemTrustStore();

}  // namespace vx::x509
