// The transcript hash, PRF, master secret, key block and Finished (RFC 2246, 4346, 5246).
// Libcrypto's hashes and HMAC do the hashing; a failure of theirs is internal_error.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytes.h"
#include "common/result.h"
#include "common/secret.h"
#include "tls/cipher.h"
#include "tls/suites.h"

namespace vx::tls {

// MD5 and SHA-1 together at TLS 1.0/1.1; SHA-256, or SHA-384 for the _SHA384 suites, at 1.2.
enum class PrfHash { md5sha1, sha256, sha384 };

// The hash for this version (versions above TLS 1.2 count as TLS 1.2) and suite.
PrfHash prfHashFor(std::uint16_t version, const Suite& suite);

// Fills out with PRF(secret, label, seed): P_MD5 XOR P_SHA1 over the two halves of the secret
// (RFC 2246 5), or P_SHA256 / P_SHA384 (RFC 5246 5).
Status prf(PrfHash hash, ByteView secret, std::string_view label, ByteView seed,
           std::span<std::uint8_t> out);

// The hash of the transcript so far (36 bytes of MD5 then SHA-1 at TLS 1.0/1.1).
Result<Bytes> transcriptHash(PrfHash hash, ByteView transcript);

// The 48-byte master secret (RFC 5246 8.1).
Result<SecretBytes> masterSecret(PrfHash hash, ByteView premaster, ByteView clientRandom,
                                 ByteView serverRandom);

struct SessionKeys {
  DirectionKeys client;
  DirectionKeys server;
};

// Cuts the key block into MAC keys, keys and IVs for the suite at this version. IVs are cut for
// AEAD suites (their implicit nonce part) and for CBC only at TLS 1.0 (RFC 2246 6.3); TLS 1.1
// and 1.2 carry the CBC IV in each record (RFC 4346 6.3, RFC 5246 6.3), so those IVs are empty.
Result<SessionKeys> deriveKeys(std::uint16_t version, const Suite& suite, ByteView master,
                               ByteView clientRandom, ByteView serverRandom);

// The 12 bytes of verify_data over the transcript so far: label "client finished" or
// "server finished" (RFC 5246 7.4.9).
Result<Bytes> finishedVerifyData(PrfHash hash, ByteView master, bool client, ByteView transcript);

}  // namespace vx::tls
