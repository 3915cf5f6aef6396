/*
 * Unit tests for address text handling: splitHostPort with its ordered checks and failure texts,
 * parsePort's accepted range and spelling, and formatEndpoint, which brackets IPv6 hosts and
 * prints mapped ones as IPv4.
 */
#include "net/address.h"

#include <gtest/gtest.h>

namespace vx::net {
namespace {

// One row per address; a non-empty failure means the split must fail with exactly that text.
struct SplitCase {
  std::string address;
  std::string host;  // expected host, when `failure` is empty
  std::string port;
  std::string failure;  // expected failure text
};

TEST(SplitHostPort, SplitsAtTheLastColonOrFailsWithTheTextOfTheFirstFault) {
  // Brackets are removed without checking what lies inside them, so a name, an IPv4 literal or
  // nothing at all is accepted. The port is kept as text, sign included, for parsePort to judge.
  const SplitCase cases[] = {
      {"example.com:443", "example.com", "443", ""},
      {":443", "", "443", ""},
      {"host:", "host", "", ""},
      {"[::1]:443", "::1", "443", ""},
      {"[fe80::1%eth0]:443", "fe80::1%eth0", "443", ""},
      {"[example.com]:443", "example.com", "443", ""},
      {"[10.0.0.1]:+443", "10.0.0.1", "+443", ""},
      {"[]:443", "", "443", ""},
      {"[::1:443", "", "", "address [::1:443: missing ']' in address"},
      {"[:443", "", "", "address [:443: missing ']' in address"},
      {"::1:443", "", "", "address ::1:443: too many colons in address"},
      {"a:b:443", "", "", "address a:b:443: too many colons in address"},
      {"[::1]:80:443", "", "", "address [::1]:80:443: too many colons in address"},
      {"[::1]x:443", "", "", "address [::1]x:443: missing port in address"},
      {"[::1]]:443", "", "", "address [::1]]:443: missing port in address"},
      {"[a]b]:443", "", "", "address [a]b]:443: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"example.com", "", "", "address example.com: missing port in address"},
      {"a[b:443", "", "", "address a[b:443: unexpected '[' in address"},
      {"[a[b]:443", "", "", "address [a[b]:443: unexpected '[' in address"},
      {"[[::1]:443", "", "", "address [[::1]:443: unexpected '[' in address"},
      {"[a]:4[43", "", "", "address [a]:4[43: unexpected '[' in address"},
      {"a]b:443", "", "", "address a]b:443: unexpected ']' in address"},
      {"[a]:4]43", "", "", "address [a]:4]43: unexpected ']' in address"},
      {"a[b]:443", "", "", "address a[b]:443: unexpected '[' in address"},
      // The checks run in order: colons in the host come before stray brackets.
      {"a[:b:443", "", "", "address a[:b:443: too many colons in address"},
      {"a]:b:443", "", "", "address a]:b:443: too many colons in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto split = splitHostPort(c.address);
    // Failure rows stop here; host and port are compared only on success.
    if (!c.failure.empty()) {
      ASSERT_FALSE(split.ok());
      EXPECT_EQ(split.error().text, c.failure);
      continue;
    }
    ASSERT_TRUE(split.ok()) << split.error().text;
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
  }
}

// A sign and any number of leading zeros are allowed, so "-0" and "-000" both give 0.
TEST(ParsePort, AcceptsZeroTo65535WithSignAndLeadingZeros) {
  const std::pair<std::string, int> cases[] = {
      {"443", 443},     {"+443", 443}, {"0443", 443}, {"000000000000000000000443", 443},
      {"0", 0},         {"+0", 0},     {"-0", 0},     {"00", 0},
      {"65535", 65535}, {"-000", 0},
  };
  for (const auto& [text, value] : cases) {
    auto port = parsePort(text);
    ASSERT_TRUE(port.ok()) << text;
    EXPECT_EQ(port.value(), value) << text;
  }
}

// Values outside 0 to 65535, including ones far beyond 32 bits, fail, as do empty text, a lone
// sign and non-digits; the failure text repeats the text unchanged.
TEST(ParsePort, RejectsOtherValuesNamingTheTextAsTyped) {
  for (const std::string text : {"65536", "70000", "-1", "-443", "2147483647", "-2147483648",
                                 "99999999999999999999999", "", "+", "-", "http", "4 43"}) {
    auto port = parsePort(text);
    ASSERT_FALSE(port.ok()) << text;
    EXPECT_EQ(port.error().text, "address " + text + ": invalid port");
  }
}

TEST(FormatEndpoint, PrintsTheAddressFormThenThePort) {
  IpAddress zoned = *parseIPv6("fe80::1");
  zoned.zone = "eth0";
  IpAddress mappedWithZone = *parseIPv6("::ffff:1.2.3.4%eth0");
  // No address prints as an empty host. The zone comes back for a plain IPv6 address but not for a
  // mapped one, which prints as IPv4.
  const std::pair<std::optional<IpAddress>, std::string> cases[] = {
      {std::nullopt, ":443"},
      {ipv4(1, 2, 3, 4), "1.2.3.4:443"},
      {*parseIPv6("::1"), "[::1]:443"},
      {*parseIPv6("2001:DB8:0:0:1:0:0:1"), "[2001:db8::1:0:0:1]:443"},
      {zoned, "[fe80::1%eth0]:443"},
      {mappedWithZone, "1.2.3.4:443"},
  };
  for (const auto& [ip, printed] : cases) EXPECT_EQ(formatEndpoint(ip, 443), printed);
  // Port 0 is printed, not dropped.
  EXPECT_EQ(formatEndpoint(std::nullopt, 0), ":0");
}

}  // namespace
}  // namespace vx::net
