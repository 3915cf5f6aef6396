// Keys, signatures and shared secrets made with libcrypto on the server's side, to drive and
// check the client's key exchange.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/random.h"
#include "x509/certificate.h"

namespace vx::tls::fixtures {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Fresh keys: RSA of `bits`, EC on "P-256"/"P-384"/"P-521", or X25519.
Pkey rsaKey(unsigned bits);
Pkey ecKey(const char* curve);
Pkey x25519Key();

// An RSA key pair built from two fresh primes of `primeBits` each (for moduli shorter than
// libcrypto's key generator makes), with e = 65537.
Pkey smallRsaKey(int primeBits);

// An RSA public key with this modulus and exponent (big-endian); spki empty if libcrypto
// refuses to encode it.
x509::PublicKey rsaPublicKey(const Bytes& modulus, const Bytes& exponent);

// The certificate's view of a key: type, SubjectPublicKeyInfo, modulus and exponent or point.
x509::PublicKey publicKeyOf(EVP_PKEY* key);

// The public value as the key exchange carries it: 32 raw bytes for X25519, the uncompressed
// point otherwise.
Bytes publicValueOf(EVP_PKEY* key);

// ServerECDHParams: named_curve, the group and the 1-byte-length public value.
Bytes ecdhParams(std::uint16_t group, const Bytes& publicValue);

// The server's signature over client_random + server_random + params, made the way a server
// makes it: at TLS 1.2 with the scheme's hash (DigestInfo for RSA), before it with MD5-SHA1 for
// RSA (no DigestInfo) and SHA-1 for ECDSA.
Bytes signParams(EVP_PKEY* key, std::optional<std::uint16_t> scheme, const Bytes& clientRandom,
                 const Bytes& serverRandom, const Bytes& params);

// An RSASSA-PKCS1-v1_5 signature of `message` with the named digest ("SHA1", "MD5-SHA1", ...).
Bytes signWith(EVP_PKEY* key, const char* digest, const Bytes& message);

// params, then the scheme (when given), then the 2-byte signature length and the signature.
Bytes serverKeyExchange(const Bytes& params, std::optional<std::uint16_t> scheme,
                        const Bytes& signature);

// The shared secret the server computes from its private key and the client's public value.
Bytes serverSharedSecret(EVP_PKEY* server, const Bytes& clientPublic);

// Decrypts an RSAES-PKCS1-v1_5 ciphertext with the private key.
Bytes rsaDecrypt(EVP_PKEY* key, const Bytes& ciphertext);

// A point on the curve (named "P-256", ...) whose x-coordinate is given as x + p, outside the
// field, and the same point with x reduced; when the curve's encoding leaves room, also one with
// y + p.
struct OutOfFieldPoint {
  Bytes reduced;  // (x, y), valid
  Bytes xAbove;   // (x + p, y)
  Bytes yAbove;   // (x, y + p), or empty when y + p does not fit
};
OutOfFieldPoint outOfFieldPoint(const char* curve);

// A random source that writes a counter sequence starting at `seed`, and one that always fails.
Random countingRandom(std::uint8_t seed);
Random failingRandom(std::string text);

}  // namespace vx::tls::fixtures
