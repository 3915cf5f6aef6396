// Record protection (RFC 5246 6.2.3): AES-GCM (RFC 5288), ChaCha20-Poly1305 (RFC 7905) and
// CBC with HMAC-SHA1, over libcrypto's primitives. Each object protects one direction and keeps
// that direction's 64-bit sequence number, which starts at 0.
#pragma once

#include <cstdint>
#include <memory>

#include "common/bytes.h"
#include "common/random.h"
#include "common/result.h"
#include "common/secret.h"
#include "tls/suites.h"

namespace vx::tls {

class RecordProtection {
 public:
  virtual ~RecordProtection() = default;
  // Protects one record's plaintext; returns the fragment to send.
  virtual Result<Bytes> seal(std::uint8_t type, std::uint16_t version, ByteView plaintext) = 0;
  // Removes the protection from a received fragment. Every failure (length, padding, MAC, tag)
  // is the local error bad_record_mac, found in time independent of the padding.
  virtual Result<Bytes> open(std::uint8_t type, std::uint16_t version, ByteView fragment) = 0;
};

// Keys for one direction, cut from the key block.
struct DirectionKeys {
  SecretBytes macKey;
  SecretBytes key;
  SecretBytes iv;  // fixed IV (GCM salt, ChaCha20 nonce mask, or TLS 1.0's first CBC IV)
};

// Makes the protection for one direction of `suite` at `version`. random supplies explicit CBC
// IVs at TLS 1.1 and later. Returns nullptr for the suites that are never offered (RC4, CBC with
// HMAC-SHA256) and for keys whose lengths do not fit the suite.
std::unique_ptr<RecordProtection> makeProtection(const Suite& suite, std::uint16_t version,
                                                 DirectionKeys keys, Random random);

}  // namespace vx::tls
