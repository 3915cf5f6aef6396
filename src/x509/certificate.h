// X.509 certificates (RFC 5280) as this client needs them, parsed by our own DER walker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"

namespace vx::x509 {

enum class KeyType { none, rsa, dsa, ecdsa };

// Curves on which ECDSA keys are accepted.
enum class Curve { none, p224, p256, p384, p521 };

struct PublicKey {
  KeyType type = KeyType::none;  // none: the algorithm is unknown to the parser
  Bytes spki;                    // the whole SubjectPublicKeyInfo encoding
  // RSA: modulus and public exponent, big-endian, without leading zero bytes.
  Bytes rsaModulus;
  Bytes rsaExponent;
  // ECDSA: the curve and the encoded point as it stands in the certificate.
  Curve curve = Curve::none;
  Bytes ecPoint;
};

struct Certificate {
  Bytes der;                    // the whole certificate, exactly as received
  int version = 1;              // 1, 2 or 3
  Bytes serial;                 // INTEGER content
  std::string signatureAlgorithm;  // dotted OID of the outer signatureAlgorithm
  Bytes issuer;                 // encoded Name
  Bytes subject;                // encoded Name
  std::string commonName;       // last commonName attribute of the subject, "" if none
  std::int64_t notBefore = 0;   // seconds since the epoch, UTC
  std::int64_t notAfter = 0;
  PublicKey key;

  bool hasSubjectAltName = false;
  std::vector<std::string> dnsNames;   // in certificate order
  std::vector<Bytes> ipAddresses;      // 4 or 16 bytes each, in certificate order

  bool hasExtKeyUsage = false;
  std::vector<std::string> extKeyUsage;  // dotted OIDs

  bool hasBasicConstraints = false;
  bool isCA = false;
  int maxPathLen = -1;  // -1: no limit

  bool hasKeyUsage = false;
  std::uint16_t keyUsage = 0;  // bit 0 = digitalSignature, as in RFC 5280 (first bit is bit 0)
};

// Parses one DER certificate. The encoding must fill `der` exactly. Fails with
// "asn1: syntax error: ..." / "asn1: structure error: ..." for encoding faults, "x509: ..." for
// faults in the fields, or one of the validity-time texts; the caller adds its own prefix.
Result<Certificate> parseCertificate(ByteView der);

}  // namespace vx::x509
