// The transcript hash, PRF, master secret, key block and Finished (RFC 2246, 4346, 5246).
#pragma once

#include <cstdint>
#include <string_view>

#include "common/bytes.h"
#include "common/secret.h"
#include "tls/cipher.h"
#include "tls/suites.h"

namespace vx::tls {

// MD5 and SHA-1 together at TLS 1.0/1.1; SHA-256, or SHA-384 for the _SHA384 suites, at 1.2.
enum class PrfHash { md5sha1, sha256, sha384 };

PrfHash prfHashFor(std::uint16_t version, const Suite& suite);

// The PRF of the version: fills out.
void prf(PrfHash hash, ByteView secret, std::string_view label, ByteView seed,
         std::span<std::uint8_t> out);

// The hash of the transcript so far (36 bytes of MD5 then SHA-1 at TLS 1.0/1.1).
Bytes transcriptHash(PrfHash hash, ByteView transcript);

SecretBytes masterSecret(PrfHash hash, ByteView premaster, ByteView clientRandom,
                         ByteView serverRandom);

struct SessionKeys {
  DirectionKeys client;
  DirectionKeys server;
};

// Cuts the key block into MAC keys, keys and IVs for the suite.
SessionKeys deriveKeys(PrfHash hash, const Suite& suite, ByteView master, ByteView clientRandom,
                       ByteView serverRandom);

// The 12 bytes of verify_data: label "client finished" or "server finished".
Bytes finishedVerifyData(PrfHash hash, ByteView master, bool client, ByteView transcript);

}  // namespace vx::tls
