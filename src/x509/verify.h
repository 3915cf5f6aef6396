// Server certificate checking: the Certificate message, parsing, path validation over the
// system trust store, and the host name.
#pragma once

#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/clock.h"
#include "common/result.h"
#include "x509/certificate.h"

namespace vx::x509 {

struct VerifiedCertificates {
  std::vector<Certificate> peer;                 // as sent, the leaf first
  std::vector<std::vector<Certificate>> chains;  // exactly one, leaf first, root last
};

// Decodes the certificate_list of a Certificate message body into its DER entries. Fails (with
// no text of its own beyond a generic one; the caller maps it to unexpected_message) when the
// body does not decode.
Result<std::vector<ByteView>> decodeCertificateList(ByteView body);

// Parses every certificate in order, reads the clock once, validates the path against the
// system's trusted roots (OpenSSL's default verify paths) and checks the server name exactly as
// typed. Fails with the exact text and its alert (bad_certificate, or unsupported_certificate
// for a leaf key that is neither RSA nor ECDSA).
Result<VerifiedCertificates> verifyServerCertificates(const std::vector<ByteView>& certificates,
                                                      std::string_view serverName,
                                                      const Clock& now);

}  // namespace vx::x509
