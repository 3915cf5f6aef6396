#include "tls/suites.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vx::tls {
namespace {

struct Named {
  std::uint16_t id;
  std::string_view name;
};

// The client's suite table in its order, with the IANA names of the codes.
constexpr Named kExpectedTable[] = {
    {0xCCA8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xCCA9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"},
    {0xC02F, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
    {0xC02B, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
    {0xC030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"},
    {0xC02C, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"},
    {0xC027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256"},
    {0xC013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
    {0xC023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256"},
    {0xC009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"},
    {0xC014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"},
    {0xC00A, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA"},
    {0x009C, "TLS_RSA_WITH_AES_128_GCM_SHA256"},
    {0x009D, "TLS_RSA_WITH_AES_256_GCM_SHA384"},
    {0x003C, "TLS_RSA_WITH_AES_128_CBC_SHA256"},
    {0x002F, "TLS_RSA_WITH_AES_128_CBC_SHA"},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA"},
    {0xC012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA"},
    {0x000A, "TLS_RSA_WITH_3DES_EDE_CBC_SHA"},
    {0x0005, "TLS_RSA_WITH_RC4_128_SHA"},
    {0xC011, "TLS_ECDHE_RSA_WITH_RC4_128_SHA"},
    {0xC007, "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA"},
};

bool has(std::string_view name, std::string_view part) {
  return name.find(part) != std::string_view::npos;
}
bool endsWith(std::string_view name, std::string_view tail) {
  return name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail;
}

TEST(SuiteTable, HoldsTheSuitesInOrderWithTheirNames) {
  const auto table = suiteTable();
  ASSERT_EQ(table.size(), std::size(kExpectedTable));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, kExpectedTable[i].id) << i;
    EXPECT_EQ(table[i].name, kExpectedTable[i].name) << i;
  }
}

// Every field must agree with what the suite's name says (RFC 5246 6.3 and appendix C,
// RFC 5288, RFC 5289, RFC 7905 for the lengths).
TEST(SuiteTable, FieldsAgreeWithTheSuiteNames) {
  for (const Suite& s : suiteTable()) {
    const std::string_view n = s.name;
    SCOPED_TRACE(n);
    const KeyExchange kex = has(n, "ECDHE_RSA")     ? KeyExchange::ecdheRsa
                            : has(n, "ECDHE_ECDSA") ? KeyExchange::ecdheEcdsa
                                                    : KeyExchange::rsa;
    EXPECT_EQ(s.kex, kex);
    const bool gcm = has(n, "_GCM_"), chacha = has(n, "CHACHA20"), des = has(n, "3DES");
    const bool rc4 = has(n, "RC4"), aes256 = has(n, "AES_256");
    const bool aead = gcm || chacha;
    EXPECT_EQ(s.mac == Mac::aead, aead);
    EXPECT_EQ(s.mac == Mac::sha1, !aead && endsWith(n, "_SHA"));
    EXPECT_EQ(s.mac == Mac::sha256, !aead && endsWith(n, "_SHA256"));
    EXPECT_EQ(s.macKeyLen, aead ? 0u : endsWith(n, "_SHA") ? 20u : 32u);
    EXPECT_EQ(s.keyLen, chacha || aes256 ? 32u : des ? 24u : 16u);
    EXPECT_EQ(s.fixedIvLen, gcm ? 4u : chacha ? 12u : des ? 8u : rc4 ? 0u : 16u);
    EXPECT_EQ(s.sha384, endsWith(n, "_SHA384"));
    // AEAD and SHA-256/384 MAC suites exist only from TLS 1.2 on.
    EXPECT_EQ(s.tls12Only, aead || endsWith(n, "_SHA256") || endsWith(n, "_SHA384"));
    const Bulk bulk = chacha ? Bulk::chacha20Poly1305
                      : des  ? Bulk::tripleDesCbc
                      : rc4  ? Bulk::rc4
                      : gcm  ? (aes256 ? Bulk::aes256Gcm : Bulk::aes128Gcm)
                             : (aes256 ? Bulk::aes256Cbc : Bulk::aes128Cbc);
    EXPECT_EQ(s.bulk, bulk);
  }
}

TEST(SuiteTable, SixSuitesAreNeverOffered) {
  std::vector<std::uint16_t> notDefault;
  for (const Suite& s : suiteTable()) {
    if (!s.offeredByDefault) notDefault.push_back(s.id);
  }
  EXPECT_EQ(notDefault,
            (std::vector<std::uint16_t>{0xC027, 0xC023, 0x003C, 0x0005, 0xC011, 0xC007}));
}

TEST(FindSuite, FindsTableSuitesOnly) {
  for (const Named& n : kExpectedTable) {
    const Suite* s = findSuite(n.id);
    ASSERT_NE(s, nullptr) << n.name;
    EXPECT_EQ(s->id, n.id);
  }
  for (std::uint16_t id : {0x0000, 0x00FF, 0x5600, 0x1301, 0xC028, 0xCCAA}) {
    EXPECT_EQ(findSuite(id), nullptr) << id;
  }
}

TEST(OfferedSuites, FollowTheProcessorColumnThenTheTableOrder) {
  const std::vector<std::uint16_t> rest{0xC013, 0xC009, 0xC014, 0xC00A, 0x009C,
                                        0x009D, 0x002F, 0x0035, 0xC012, 0x000A};
  std::vector<std::uint16_t> withAes{0xC02F, 0xC030, 0xC02B, 0xC02C, 0xCCA8, 0xCCA9};
  std::vector<std::uint16_t> withoutAes{0xCCA8, 0xCCA9, 0xC02F, 0xC030, 0xC02B, 0xC02C};
  withAes.insert(withAes.end(), rest.begin(), rest.end());
  withoutAes.insert(withoutAes.end(), rest.begin(), rest.end());
  EXPECT_EQ(offeredSuites(true), withAes);
  EXPECT_EQ(offeredSuites(false), withoutAes);
}

// The kernel reports the same CPUID bit as the "aes" flag of /proc/cpuinfo.
TEST(ProcessorHasAes, AgreesWithTheKernelsCpuFlags) {
#if defined(__x86_64__) || defined(__i386__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  bool found = false, aes = false;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w) aes = aes || w == "aes";
    found = true;
    break;
  }
  if (!found) GTEST_SKIP() << "no /proc/cpuinfo flags";
  EXPECT_EQ(processorHasAes(), aes);
  EXPECT_EQ(processorHasAes(), aes);
#else
  EXPECT_FALSE(processorHasAes());
#endif
}

}  // namespace
}  // namespace vx::tls
