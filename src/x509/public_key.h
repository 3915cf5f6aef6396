// SubjectPublicKeyInfo (RFC 5280 4.1.2.7) for the key types the TLS client uses.
#pragma once

#include "common/result.h"
#include "x509/certificate.h"
#include "x509/der.h"

namespace vx::x509 {

// Decodes a SubjectPublicKeyInfo element. RSA (RFC 3279 2.3.1), DSA (RFC 3279 2.3.2) and ECDSA
// on P-224/P-256/P-384/P-521 (RFC 5480) keys are decoded and checked; an ECDSA key on another
// curve fails with "x509: unsupported elliptic curve"; any other algorithm gives KeyType::none.
Result<PublicKey> parsePublicKey(const der::Element& spki);

}  // namespace vx::x509
