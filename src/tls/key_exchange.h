// The key exchange: RSA key transport, ECDHE with x25519 and the NIST curves, and the
// ServerKeyExchange signature.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/random.h"
#include "common/result.h"
#include "common/secret.h"
#include "tls/suites.h"
#include "x509/certificate.h"

namespace vx::tls {

enum NamedGroup : std::uint16_t {
  kSecp256r1 = 23,
  kSecp384r1 = 24,
  kSecp521r1 = 25,
  kX25519 = 29,
};

// The server's ephemeral share, from a checked and verified ServerKeyExchange.
struct ServerKeyShare {
  std::uint16_t group = 0;
  Bytes publicValue;
};

// Checks the ServerKeyExchange of an ECDHE suite in order and verifies its signature with the
// leaf's key. Every failure carries alert unexpected_message and its own text (with an RSA
// key-transport suite: "tls: unexpected ServerKeyExchange").
Result<ServerKeyShare> processServerKeyExchange(ByteView body, std::uint16_t version,
                                                const Suite& suite, const x509::PublicKey& key,
                                                ByteView clientRandom, ByteView serverRandom);

struct ClientKeyExchange {
  Bytes body;  // the ClientKeyExchange body
  SecretBytes premaster;
};

// A fresh ephemeral key on the server's group, drawn from `random`; premaster padded per group.
// Failures carry internal_error; a failing random source's text passes unchanged.
Result<ClientKeyExchange> ecdheKeyExchange(const ServerKeyShare& server, const Random& random);

// RSA key transport: premaster 0x03 0x03 + 46 random bytes, RSAES-PKCS1-v1_5 under the leaf's
// key. Failures carry internal_error: a non-RSA key, the random source's text, the exponent
// outside [2, 2^31-1], a modulus shorter than 59 bytes.
Result<ClientKeyExchange> rsaKeyExchange(const x509::PublicKey& key, const Random& random);

}  // namespace vx::tls
