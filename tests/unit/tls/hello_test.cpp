// The client's first flight: the server name indication and the ClientHello bytes.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <optional>
#include <string>

#include "hex.h"
#include "tls/messages.h"

namespace vx::tls {
namespace {

using vectors::toHex;

std::string hexOf(std::size_t v, std::size_t width) {
  std::string out;
  for (std::size_t i = width; i-- > 0;)
    out += toHex(Bytes{static_cast<std::uint8_t>(v >> (8 * i))});
  return out;
}

std::array<std::uint8_t, 32> testRandom() {
  std::array<std::uint8_t, 32> r;
  std::iota(r.begin(), r.end(), 0);
  return r;
}

const std::string kRandomHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Written out from the protocol's byte list, not from the code under test.
const std::string kSuitesWithAes =
    "0020"
    "c02fc030c02bc02ccca8cca9"
    "c013c009c014c00a009c009d002f0035c012000a";
const std::string kSuitesWithoutAes =
    "0020"
    "cca8cca9c02fc030c02bc02c"
    "c013c009c014c00a009c009d002f0035c012000a";
const std::string kFixedExtensions =
    "000500050100000000"                            // status_request: ocsp, no ids, no extensions
    "000a000a0008001d001700180019"                  // supported_groups
    "000b00020100"                                  // ec_point_formats: uncompressed
    "000d0012001004010403050105030601060302010203"  // signature_algorithms
    "ff01000100"                                    // renegotiation_info, empty
    "00120000";                                     // signed_certificate_timestamp

TEST(ClientHello, DnsNameWithAesInstructionsByteForByte) {
  const std::string expected =
      "01000099"  // client_hello, 153 = 142 + 11
      "0303" +
      kRandomHex +
      "00"
      "0020c02fc030c02bc02ccca8cca9c013c009c014c00a009c009d002f0035c012000a"
      "0100"
      "0050"                                      // 80 = 69 + 11
      "00000010000e00000b6578616d706c652e636f6d"  // server_name "example.com"
      "000500050100000000"
      "000a000a0008001d001700180019"
      "000b00020100"
      "000d0012001004010403050105030601060302010203"
      "ff01000100"
      "00120000";
  auto hello = buildClientHello("example.com", testRandom(), true);
  ASSERT_TRUE(hello.ok()) << hello.error().text;
  EXPECT_EQ(hello->size(), 157u);
  EXPECT_EQ(toHex(*hello), expected);
}

TEST(ClientHello, Ipv4LiteralWithoutAesInstructionsByteForByte) {
  const std::string expected =
      "01000085"  // 133: no server_name
      "0303" +
      kRandomHex +
      "00"
      "0020cca8cca9c02fc030c02bc02cc013c009c014c00a009c009d002f0035c012000a"
      "0100"
      "003c"  // 60
      "000500050100000000"
      "000a000a0008001d001700180019"
      "000b00020100"
      "000d0012001004010403050105030601060302010203"
      "ff01000100"
      "00120000";
  auto hello = buildClientHello("192.0.2.1", testRandom(), false);
  ASSERT_TRUE(hello.ok()) << hello.error().text;
  EXPECT_EQ(hello->size(), 137u);  // a 142-byte record with its 5-byte header
  EXPECT_EQ(toHex(*hello), expected);
}

struct HelloCase {
  std::string host;
  std::optional<std::string> sni;  // the name the server_name extension carries
};

// The hello expected for this name, assembled with the protocol's length formulas.
std::string expectedHello(const std::optional<std::string>& sni, bool aes) {
  std::string serverName;
  std::size_t n = 0;
  if (sni) {
    n = sni->size();
    serverName =
        "0000" + hexOf(n + 5, 2) + hexOf(n + 3, 2) + "00" + hexOf(n, 2) + toHex(asBytes(*sni));
  }
  return "01" + hexOf(sni ? 142 + n : 133, 3) + "0303" + kRandomHex + "00" +
         (aes ? kSuitesWithAes : kSuitesWithoutAes) + "0100" + hexOf(sni ? 69 + n : 60, 2) +
         serverName + kFixedExtensions;
}

TEST(ClientHello, ServerNameCasesInBothSuiteOrders) {
  const HelloCase cases[] = {
      {"example.com", "example.com"},
      {"example.com...", "example.com"},
      {"192.0.2.1", std::nullopt},
      {"010.000.002.001", std::nullopt},
      {"[2001:db8::1]", std::nullopt},
      {"[fe80::1%eth0]", std::nullopt},
      {"[example.com]", "[example.com]"},
      {"...", std::nullopt},
      {"Example.COM", "Example.COM"},
      {"b\xc3\xbc"
       "cher.example",
       "b\xc3\xbc"
       "cher.example"},
      {"192.0.2.1.", "192.0.2.1"},
  };
  for (bool aes : {true, false}) {
    for (const HelloCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.host << (aes ? " with AES" : " without AES"));
      auto hello = buildClientHello(c.host, testRandom(), aes);
      ASSERT_TRUE(hello.ok()) << hello.error().text;
      EXPECT_EQ(toHex(*hello), expectedHello(c.sni, aes));
      EXPECT_EQ(hello->size(), c.sni ? 146 + c.sni->size() : 137u);
    }
  }
}

TEST(ClientHello, OnlyTheRandomBytesVaryBetweenConnections) {
  std::array<std::uint8_t, 32> other;
  other.fill(0xee);
  auto a = buildClientHello("example.com", testRandom(), true);
  auto b = buildClientHello("example.com", other, true);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->size(), b->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (i >= 6 && i < 38) {
      EXPECT_EQ((*b)[i], 0xee) << i;
    } else {
      EXPECT_EQ((*a)[i], (*b)[i]) << i;
    }
  }
}

TEST(ClientHello, EmptyServerNameIsRefused) {
  auto hello = buildClientHello("", testRandom(), true);
  ASSERT_FALSE(hello.ok());
  EXPECT_EQ(hello.error().text, kMissingServerNameText);
  EXPECT_EQ(hello.error().text.rfind("tls: ", 0), 0u);
  EXPECT_FALSE(hello.error().alert.has_value());
}

// The extensions block's 2-byte length (69 + n) is the first field to overflow.
TEST(ClientHello, NameTooLongForTheLengthFieldsIsRefused) {
  const std::string longest(65466, 'a');
  auto ok = buildClientHello(longest, testRandom(), true);
  ASSERT_TRUE(ok.ok()) << ok.error().text;
  EXPECT_EQ(ok->size(), 146u + 65466u);
  EXPECT_EQ(toHex(ByteView(*ok).subspan(4 + 2 + 32 + 1 + 34 + 2, 2)), "ffff");

  auto tooLong = buildClientHello(longest + "a", testRandom(), true);
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().text.rfind("tls: ", 0), 0u);
  EXPECT_FALSE(tooLong.error().alert.has_value());
  EXPECT_FALSE(buildClientHello(std::string(70000, 'a'), testRandom(), true).ok());
}

TEST(ServerNameIndication, DerivedFromTheServerName) {
  const HelloCase cases[] = {
      // Host names: sent with trailing dots removed, bytes otherwise unchanged.
      {"", std::nullopt},
      {"a", "a"},
      {"localhost", "localhost"},
      {"example.com.", "example.com"},
      {"Example.COM..", "Example.COM"},
      {".", std::nullopt},
      {"...", std::nullopt},
      {".example", ".example"},
      {"b\xc3\xbc"
       "cher.example.",
       "b\xc3\xbc"
       "cher.example"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      // IPv4: exactly four decimal fields of at most 255, leading zeros allowed.
      {"192.0.2.1", std::nullopt},
      {"255.255.255.255", std::nullopt},
      {"0.0.0.0", std::nullopt},
      {"010.000.002.001", std::nullopt},
      {"0000000000255.1.1.1", std::nullopt},
      {"256.1.1.1", "256.1.1.1"},
      {"1.2.3.2550", "1.2.3.2550"},
      {"1.2.3", "1.2.3"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"1..2.3", "1..2.3"},
      {".1.2.3.4", ".1.2.3.4"},
      {"1.2.3.4.", "1.2.3.4"},
      {"1.2.3.4..", "1.2.3.4"},
      {"1.2.3.a", "1.2.3.a"},
      {"1.2.3.+4", "1.2.3.+4"},
      {"1.2.3.4::", "1.2.3.4::"},
      {"1.2.3.4%eth0", std::nullopt},
      {"%1.2.3.4", "%1.2.3.4"},
      {"[192.0.2.1]", std::nullopt},
      {"[192.0.2.1", "[192.0.2.1"},
      {"192.0.2.1]", "192.0.2.1]"},
      // IPv6: RFC 4291 2.2 text forms, no zone.
      {"::", std::nullopt},
      {"::1", std::nullopt},
      {"[::1]", std::nullopt},
      {"1:2:3:4:5:6:7:8", std::nullopt},
      {"ABCD:ef01:2345:6789:abcd:EF01:2345:6789", std::nullopt},
      {"1:2:3:4:5:6:7::", std::nullopt},
      {"::2:3:4:5:6:7:8", std::nullopt},
      {"1::8", std::nullopt},
      {"0000000ffff::", std::nullopt},
      {"10000::", "10000::"},
      {"1:2:3:4:5:6:7", "1:2:3:4:5:6:7"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
      {"1:2:3:4:5:6:7::8", "1:2:3:4:5:6:7::8"},
      {"1::2::3", "1::2::3"},
      {":::1", ":::1"},
      {":1::2", ":1::2"},
      {"1::2:", "1::2:"},
      {"g::1", "g::1"},
      {"::ffff:192.0.2.1", std::nullopt},
      {"::ffff:010.000.002.001", std::nullopt},
      {"1:2:3:4:5:6:1.2.3.4", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:6:7:1.2.3.4"},
      {"::1.2.3.4:5", "::1.2.3.4:5"},
      {"::256.1.1.1", "::256.1.1.1"},
      {"::1.2.3", "::1.2.3"},
      // Zones are dropped before the test; brackets only when they enclose the whole name.
      {"[fe80::1%eth0]", std::nullopt},
      {"[fe80::1%25eth0]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"[fe80::1%]", std::nullopt},
      {"[fe80::1%a%b]", "[fe80::1%a%b]"},
      {"%::1", "%::1"},
      {"a%b", "a%b"},
      {"[example.com]", "[example.com]"},
      {"[example.com].", "[example.com]"},
      {"[::1].", "[::1]"},
      {"[]", "[]"},
      {"[", "["},
  };
  for (const HelloCase& c : cases) {
    EXPECT_EQ(serverNameIndication(c.host), c.sni) << '"' << c.host << '"';
  }
}

}  // namespace
}  // namespace vx::tls
