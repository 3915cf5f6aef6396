// The client's cipher-suite table and the order in which suites are offered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vx::tls {

enum class KeyExchange { rsa, ecdheRsa, ecdheEcdsa };
enum class Bulk { aes128Gcm, aes256Gcm, chacha20Poly1305, aes128Cbc, aes256Cbc, tripleDesCbc, rc4 };
enum class Mac { aead, sha1, sha256 };

struct Suite {
  std::uint16_t id;
  const char* name;
  KeyExchange kex;
  Bulk bulk;
  Mac mac;
  bool sha384;            // the TLS 1.2 PRF and Finished hash is SHA-384 (else SHA-256)
  bool tls12Only;         // offered only when the hello offers TLS 1.2
  bool offeredByDefault;  // in the default configuration's list
  std::size_t macKeyLen;  // 0 for AEAD suites
  std::size_t keyLen;
  std::size_t fixedIvLen;  // key-block IV length: 4 for GCM, 12 for ChaCha20, block size for CBC
                           // (cut only at TLS 1.0 for CBC), 0 for RC4
};

// The whole table, in its order (22 suites).
std::span<const Suite> suiteTable();

// The suite with this code, or nullptr.
const Suite* findSuite(std::uint16_t id);

// The codes the ClientHello offers, in order: six AEAD suites ordered by whether the processor
// has AES instructions, then the rest of the default suites in table order.
std::vector<std::uint16_t> offeredSuites(bool aesInstructions);

// Whether the processor reports AES-NI (CPUID leaf 1, ECX bit 25); false on other processors.
// Tested once per process.
bool processorHasAes();

}  // namespace vx::tls
