/*
 * Checks the TLS 1.0 to 1.2 key schedule functions against fixed hex vectors: the PRF for each
 * PrfHash, the choice of PrfHash from version and suite, transcript hashing, the master secret,
 * the cut of the key block into MAC keys, cipher keys and IVs, and Finished verify data. Every
 * input is a counting byte sequence from range(), so each vector depends only on a start byte and
 * a length. The client random, server random and master secret are built once at namespace scope
 * and shared by several tests. Results are compared as hex strings through toHex.
 */
#include "tls/key_schedule.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "hex.h"

namespace vx::tls {
namespace {

using vectors::toHex;

// Expected values were computed outside this code base: a separate Python implementation of
// RFC 2246 5 / RFC 5246 5 over python3-cryptography's HMAC, cross-checked with
// `openssl kdf TLS1-PRF` for the PRF vectors.

Bytes range(std::uint8_t from, std::size_t n) {
  // std::iota increments a std::uint8_t, so a start plus a length past 0xff would wrap to 0x00.
  // Each call in this file stays below that; range(0xd0, 48) ends exactly at 0xff.
  Bytes out(n);
  std::iota(out.begin(), out.end(), from);
  return out;
}

// Client random is 0x00..0x1f and server random 0x80..0x9f. The master secret is 0xd0..0xff, 48
// bytes, the same size masterSecret returns below.
const Bytes kClientRandom = range(0x00, 32);
const Bytes kServerRandom = range(0x80, 32);
const Bytes kMaster = range(0xd0, 48);

// Only labels failure output so a mismatch shows which hash it used; "?" covers a value outside
// the three enumerators.
const char* name(PrfHash h) {
  switch (h) {
    case PrfHash::md5sha1:
      return "md5sha1";
    case PrfHash::sha256:
      return "sha256";
    case PrfHash::sha384:
      return "sha384";
  }
  return "?";
}

struct PrfCase {
  PrfHash hash;
  std::size_t secretLen;  // secret = 0x10, 0x11, ...; odd lengths share the middle byte
  const char* expected;   // 100 bytes of PRF(secret, "test label", 0xa0..0xbf)
};

TEST(Prf, MatchesIndependentVectors) {
  const PrfCase cases[] = {
      {PrfHash::md5sha1, 48,
       "6031e6897746c0a4a6959b3dc219fde064b4334a198e9877419e4f87e04a3cb8ae3b8d26c502948602c923e88d"
       "39eabb8c04477b9a6701cec2f5173a68b24488f1c53190bff19fce0e825f69356d24931b63f6468f6d3826c9b2"
       "e2a73b68d1c02eb5fb82"},
      {PrfHash::md5sha1, 47,
       "62ab6141f6f9d84d1b4af0c305f3c00f19b352df48a34d88b20479987c9a85c5d58ca6a0188ebe6b2f360a5c9c"
       "50b6045006183fdb396d80defb84c7d2f9bf8aecd7aafdfa244b5e735740451716cea6d7bba9f6b857caa87e2b"
       "62f11c6a86d20f299310"},
      {PrfHash::sha256, 48,
       "b76e0ac6afa3a43201ccbebf3c29470925b3522909c25bf1687b4b77c58b3eea51dfedca5e70fba53713071a7a"
       "1dfcd9c2e84413f889ae8c1041444637f992c880d25263e35f31c79794e27e8a6a073188f4ca3c26a79c5a018b"
       "71d48aa0de21a9c0fc34"},
      {PrfHash::sha384, 48,
       "cd4e2c198309c0690360c61837f1eb16c372ebd1838ca0b0659c181a96775d0abf63434dabe6cd54c7f48fbf92"
       "6903e7ff69302f9fc860d3aa947e8d4b5f57f011582a811d3991694139fca4d8bbbc1ed0bf86ef3fffa39c6abc"
       "ec6a26b3f41fe3d7dfbf"},
  };
  for (const PrfCase& c : cases) {
    // For secretLen 47 the secret runs 0x10..0x3e; it is the only odd length that reaches prf
    // here.
    const Bytes secret = range(0x10, c.secretLen);
    const Bytes seed = range(0xa0, 32);
    Bytes out(100);
    // The size of `out` sets how many PRF bytes are produced, here 100.
    ASSERT_TRUE(prf(c.hash, secret, "test label", seed, out).ok());
    EXPECT_EQ(toHex(out), c.expected) << name(c.hash) << " secret " << c.secretLen;
    // A shorter output is a prefix of the longer one.
    Bytes shorter(13);
    ASSERT_TRUE(prf(c.hash, secret, "test label", seed, shorter).ok());
    // Thirteen bytes are 26 hex digits, so substr(0, 26) is the first 13 bytes of the 100-byte
    // vector.
    EXPECT_EQ(toHex(shorter), std::string(c.expected).substr(0, 26)) << name(c.hash);
  }
}

TEST(PrfHashFor, FollowsVersionAndSuite) {
  // Each findSuite result is dereferenced directly, so every code used here must be one findSuite
  // knows.
  const Suite& gcm128 = *findSuite(0xC02F);
  const Suite& gcm256 = *findSuite(0xC030);
  const Suite& rsaGcm256 = *findSuite(0x009D);
  const Suite& cbc = *findSuite(0x002F);
  // Below 0x0303 the result is md5sha1 whatever the suite, even for gcm256, which maps to sha384
  // at 0x0303.
  EXPECT_EQ(prfHashFor(0x0301, gcm256), PrfHash::md5sha1);
  EXPECT_EQ(prfHashFor(0x0302, cbc), PrfHash::md5sha1);
  // At 0x0303 the suite decides: gcm128 and cbc give sha256, while gcm256 and rsaGcm256 give
  // sha384.
  EXPECT_EQ(prfHashFor(0x0303, gcm128), PrfHash::sha256);
  EXPECT_EQ(prfHashFor(0x0303, cbc), PrfHash::sha256);
  EXPECT_EQ(prfHashFor(0x0303, gcm256), PrfHash::sha384);
  EXPECT_EQ(prfHashFor(0x0303, rsaGcm256), PrfHash::sha384);
  // 0x0304 gives the same sha384 that suite 0xC02C gets at 0x0303 in the DeriveKeys table.
  EXPECT_EQ(prfHashFor(0x0304, *findSuite(0xC02C)), PrfHash::sha384);
}

TEST(TranscriptHash, IsMd5ThenSha1BeforeTls12) {
  // FIPS 180 and RFC 1321 test vectors for "abc".
  const Bytes abc{'a', 'b', 'c'};
  // For md5sha1 the result is the 16-byte MD5 digest followed by the 20-byte SHA-1 digest of the
  // same input, 36 bytes in all. The sha256 and sha384 cases give one digest of 32 and 48 bytes.
  auto h = transcriptHash(PrfHash::md5sha1, abc);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(toHex(*h),
            "900150983cd24fb0d6963f7d28e17f72"
            "a9993e364706816aba3e25717850c26c9cd0d89d");
  auto h256 = transcriptHash(PrfHash::sha256, abc);
  ASSERT_TRUE(h256.ok());
  EXPECT_EQ(toHex(*h256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto h384 = transcriptHash(PrfHash::sha384, abc);
  ASSERT_TRUE(h384.ok());
  EXPECT_EQ(toHex(*h384),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baec"
            "a134c825a7");
}

TEST(MasterSecret, MatchesIndependentVectors) {
  // The premaster is 0x03 0x03 followed by 0x40..0x6d, 48 bytes in all.
  Bytes premaster{0x03, 0x03};
  const Bytes rest = range(0x40, 46);
  premaster.insert(premaster.end(), rest.begin(), rest.end());
  const std::pair<PrfHash, const char*> cases[] = {
      {PrfHash::md5sha1,
       "16849c441e244076228fe454d1f76502361750adbc3883a5a7deec049f89b81f5d65f9c881d539a9613277df"
       "e9e12ba6"},
      {PrfHash::sha256,
       "4640ee837f25f968e75119925e65ef2e0b5afc5dbeaf7cd481aa6ac790cb7fe339587ad22bc0814d5e61fcdf"
       "09b598cc"},
      {PrfHash::sha384,
       "e9e04005ec0662ea98ab50febc624a6f0c49ac04dfdcabf48f54e7e774ac3cb4adf636a4c26ea3286a684e46"
       "3d00bd9b"},
  };
  for (const auto& [hash, expected] : cases) {
    // Each expected value is 96 hex digits, so masterSecret yields 48 bytes for every hash. The
    // result is read through view().
    auto master = masterSecret(hash, premaster, kClientRandom, kServerRandom);
    ASSERT_TRUE(master.ok());
    EXPECT_EQ(toHex(master->view()), expected) << name(hash);
  }
}

// 136 bytes of PRF(kMaster, "key expansion", server_random + client_random) per hash.
std::string keyBlock(PrfHash hash) {
  // Each block is 136 bytes, the most any DeriveKeys row takes. TLS 1.0 with suite 0xC014 uses
  // 2×20 MAC + 2×32 key + 2×16 IV = 136.
  switch (hash) {
    case PrfHash::md5sha1:
      return "b2f54873d3293fb76973739b0b2cd4c26107f81018adc4c416935be685853388e027b89d4e286015e1e3"
             "ddd6e4479ac4e19dd03830c0eb37b065b1164cbe4a2e6e2e5870ff1fcae2efce55e3494dc2e72db73b54"
             "617af09a9a6934b5f4e3ea0826ebf90b65c40dda60009d6dd1dcca7e6baf140b210aaeb6ee854c538117"
             "c3de0a5292a934313607";
    case PrfHash::sha256:
      return "4b1fbb63e8c1c992038febb6b990c54b394101654d020893b2e4cab9c13ba452949168a59653130d5b40"
             "4f3cffb521bb463ec729ac3320897624a1f8866db91079188967d20707a1abfff8f1e5e132e764e20568"
             "c33541a4d92ac936d2ebbf5b4eba96e0259075f7dd8bd148b95100b6eee0f24b76f83d92371fe740c56c"
             "f57ca6a7b320411744e5";
    case PrfHash::sha384:
      return "0bb73d91e57437f9877bb2c72ac72dcaeba1fe088afc8e5bae33a78416c6235a3dc1528bd63e9077e499"
             "ed3b49d692fce0c1c3100d440a2e5501547662db3b95e9b3dbcb76ea6c4bea66f3cdefb695f359c665a7"
             "1eeea2e4a56afffe98295d0447383fd147f166dc73b622c8b1025be9f6e8a8978a77ccaa0df5523e57ef"
             "c1f0de9e37c746f71a71";
  }
  return {};
}

// macLen, keyLen and ivLen are per-direction byte counts; each is taken twice from the key block,
// client first.
struct KeyCut {
  std::uint16_t version;
  std::uint16_t suite;
  PrfHash hash;
  std::size_t macLen, keyLen, ivLen;
};

TEST(DeriveKeys, CutsTheKeyBlockPerSuiteAndVersion) {
  const KeyCut cases[] = {
      // AES-CBC with HMAC-SHA1: IVs in the key block only at TLS 1.0 (RFC 2246 6.3).
      {0x0301, 0x002F, PrfHash::md5sha1, 20, 16, 16},
      {0x0302, 0x002F, PrfHash::md5sha1, 20, 16, 0},
      {0x0303, 0x002F, PrfHash::sha256, 20, 16, 0},
      {0x0301, 0xC014, PrfHash::md5sha1, 20, 32, 16},
      {0x0303, 0xC00A, PrfHash::sha256, 20, 32, 0},
      // 3DES: 24-byte keys, 8-byte blocks.
      {0x0301, 0x000A, PrfHash::md5sha1, 20, 24, 8},
      {0x0302, 0xC012, PrfHash::md5sha1, 20, 24, 0},
      {0x0303, 0x000A, PrfHash::sha256, 20, 24, 0},
      // AES-GCM: 4-byte salt (RFC 5288 3), at every version it may run at.
      {0x0303, 0xC02F, PrfHash::sha256, 0, 16, 4},
      {0x0303, 0xC02C, PrfHash::sha384, 0, 32, 4},
      {0x0303, 0x009D, PrfHash::sha384, 0, 32, 4},
      {0x0301, 0xC02B, PrfHash::md5sha1, 0, 16, 4},
      {0x0302, 0xC030, PrfHash::md5sha1, 0, 32, 4},
      // ChaCha20-Poly1305: 12-byte nonce mask (RFC 7905 2).
      {0x0303, 0xCCA8, PrfHash::sha256, 0, 32, 12},
      {0x0301, 0xCCA9, PrfHash::md5sha1, 0, 32, 12},
  };
  for (const KeyCut& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "version " << c.version << " suite " << c.suite);
    // deriveKeys picks the lengths from the version and suite itself; the test only compares the
    // six slices it returns.
    auto keys = deriveKeys(c.version, *findSuite(c.suite), kMaster, kClientRandom, kServerRandom);
    ASSERT_TRUE(keys.ok());
    const std::string block = keyBlock(c.hash);
    std::size_t at = 0;
    // `at` counts key-block bytes already used and is doubled into a hex offset, because toHex
    // writes two digits per byte. For the 0x0303/0xC02F row (macLen 0) the MAC slices are empty,
    // the client key is bytes 0–15, the server key 16–31, the client IV 32–35 and the server IV
    // 36–39.
    auto next = [&](std::size_t n) {
      std::string part = block.substr(2 * at, 2 * n);
      at += n;
      return part;
    };
    // The order of these six calls is the layout under test: both MAC keys, then both cipher keys,
    // then both IVs, client before server each time. A zero length expects an empty key.
    EXPECT_EQ(toHex(keys->client.macKey.view()), next(c.macLen));
    EXPECT_EQ(toHex(keys->server.macKey.view()), next(c.macLen));
    EXPECT_EQ(toHex(keys->client.key.view()), next(c.keyLen));
    EXPECT_EQ(toHex(keys->server.key.view()), next(c.keyLen));
    EXPECT_EQ(toHex(keys->client.iv.view()), next(c.ivLen));
    EXPECT_EQ(toHex(keys->server.iv.view()), next(c.ivLen));
  }
}

TEST(FinishedVerifyData, MatchesIndependentVectors) {
  const std::string_view text = "handshake messages so far";
  const Bytes transcript(text.begin(), text.end());
  const std::tuple<PrfHash, const char*, const char*> cases[] = {
      {PrfHash::md5sha1, "7d00902dde55fa091550ad24", "e7e28aab67ff81ab2fa58d13"},
      {PrfHash::sha256, "470abe24dfcb4b10113f0800", "7147e7104c97996ab7d89c1f"},
      {PrfHash::sha384, "e6dea545307fec94d8f840e6", "4ac38fe57c023f72e7bf9eba"},
  };
  for (const auto& [hash, client, server] : cases) {
    // The third argument true asks for the client's verify data and false for the server's. The
    // two differ for the same master secret and transcript, and both are 12 bytes (24 hex digits)
    // for every hash.
    auto c = finishedVerifyData(hash, kMaster, true, transcript);
    auto s = finishedVerifyData(hash, kMaster, false, transcript);
    ASSERT_TRUE(c.ok() && s.ok());
    EXPECT_EQ(toHex(*c), client) << name(hash);
    EXPECT_EQ(toHex(*s), server) << name(hash);
  }
}

}  // namespace
}  // namespace vx::tls
