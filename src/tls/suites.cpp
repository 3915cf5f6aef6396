/*
 * Keeps a fixed table of 22 cipher suites and derives from it the order the ClientHello offers.
 * offeredSuites begins with six AEAD codes in one of two orders, then appends, in table order,
 * each other suite flagged offeredByDefault that is not already placed. processorHasAes tests
 * CPUID once per process; the caller passes that answer to offeredSuites. findSuite looks up any
 * suite in the table, offered or not.
 */
#include "tls/suites.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vx::tls {

namespace {

using enum KeyExchange;
using enum Bulk;
using enum Mac;

// Key-block lengths per bulk cipher and MAC (RFC 5246 6.3, RFC 5288 3, RFC 7905 2).
constexpr std::size_t kSha1Mac = 20, kSha256Mac = 32;
// Fixed IV lengths taken from the key block: the GCM salt, the whole ChaCha20 nonce, or a cipher's
// block size for CBC.
constexpr std::size_t kGcmIv = 4, kChachaIv = 12, kAesBlock = 16, kDesBlock = 8;

// Fields in order: code, name, key exchange, bulk cipher, MAC, sha384, tls12Only,
// offeredByDefault, MAC key, key and fixed IV lengths. The CBC-SHA256 and RC4 rows are not offered
// by default but findSuite still finds them.
constexpr std::array<Suite, 22> kSuites{{
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", ecdheRsa, chacha20Poly1305, aead, false,
     true, true, 0, 32, kChachaIv},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", ecdheEcdsa, chacha20Poly1305, aead,
     false, true, true, 0, 32, kChachaIv},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", ecdheRsa, aes128Gcm, aead, false, true, true,
     0, 16, kGcmIv},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", ecdheEcdsa, aes128Gcm, aead, false, true,
     true, 0, 16, kGcmIv},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", ecdheRsa, aes256Gcm, aead, true, true, true,
     0, 32, kGcmIv},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", ecdheEcdsa, aes256Gcm, aead, true, true,
     true, 0, 32, kGcmIv},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", ecdheRsa, aes128Cbc, sha256, false, true,
     false, kSha256Mac, 16, kAesBlock},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", ecdheRsa, aes128Cbc, sha1, false, false, true,
     kSha1Mac, 16, kAesBlock},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", ecdheEcdsa, aes128Cbc, sha256, false, true,
     false, kSha256Mac, 16, kAesBlock},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", ecdheEcdsa, aes128Cbc, sha1, false, false,
     true, kSha1Mac, 16, kAesBlock},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", ecdheRsa, aes256Cbc, sha1, false, false, true,
     kSha1Mac, 32, kAesBlock},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", ecdheEcdsa, aes256Cbc, sha1, false, false,
     true, kSha1Mac, 32, kAesBlock},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256", rsa, aes128Gcm, aead, false, true, true, 0, 16,
     kGcmIv},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384", rsa, aes256Gcm, aead, true, true, true, 0, 32,
     kGcmIv},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256", rsa, aes128Cbc, sha256, false, true, false,
     kSha256Mac, 16, kAesBlock},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA", rsa, aes128Cbc, sha1, false, false, true, kSha1Mac, 16,
     kAesBlock},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA", rsa, aes256Cbc, sha1, false, false, true, kSha1Mac, 32,
     kAesBlock},
    {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", ecdheRsa, tripleDesCbc, sha1, false, false,
     true, kSha1Mac, 24, kDesBlock},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA", rsa, tripleDesCbc, sha1, false, false, true, kSha1Mac,
     24, kDesBlock},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA", rsa, rc4, sha1, false, false, false, kSha1Mac, 16, 0},
    {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA", ecdheRsa, rc4, sha1, false, false, false, kSha1Mac,
     16, 0},
    {0xC007, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", ecdheEcdsa, rc4, sha1, false, false, false,
     kSha1Mac, 16, 0},
}};

// The AEAD suites that lead the offer. With AES instructions AES-GCM is fastest; without them
// ChaCha20-Poly1305 is, so it moves to the front.
constexpr std::array<std::uint16_t, 6> kAeadWithAes{0xC02F, 0xC030, 0xC02B, 0xC02C, 0xCCA8, 0xCCA9};
// The same six codes as above, with the two ChaCha20 suites first.
constexpr std::array<std::uint16_t, 6> kAeadWithoutAes{0xCCA8, 0xCCA9, 0xC02F,
                                                       0xC030, 0xC02B, 0xC02C};

bool cpuidReportsAes() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when leaf 1 is not supported, which counts as no AES.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kAesNi = 1u << 25;  // leaf 1, ECX bit 25
  return (ecx & kAesNi) != 0;
#else
  return false;
#endif
}

}  // namespace

std::span<const Suite> suiteTable() { return kSuites; }

// A linear search over the 22 entries; an unknown code gives nullptr.
const Suite* findSuite(std::uint16_t id) {
  for (const Suite& s : kSuites) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::vector<std::uint16_t> offeredSuites(bool aesInstructions) {
  const auto& aead = aesInstructions ? kAeadWithAes : kAeadWithoutAes;
  // The flagged suites give 16 codes in all: the six AEAD ones here, then 0xC013, 0xC009, 0xC014,
  // 0xC00A, 0x009C, 0x009D, 0x002F, 0x0035, 0xC012 and 0x000A.
  std::vector<std::uint16_t> ids(aead.begin(), aead.end());
  for (const Suite& s : kSuites) {
    // The six AEAD rows are flagged too, so this find keeps them from appearing twice.
    if (s.offeredByDefault && std::find(aead.begin(), aead.end(), s.id) == aead.end()) {
      ids.push_back(s.id);
    }
  }
  return ids;
}

bool processorHasAes() {
  // A function-local static is initialised once, even with concurrent callers.
  static const bool hasAes = cpuidReportsAes();
  return hasAes;
}

}  // namespace vx::tls
