/*
 * Unit tests for parsing and printing IP literals: strict dotted IPv4, the IPv6 text forms
 * including embedded IPv4 and zones, the form formatIp prints, and the unspecified and IPv4-mapped
 * checks on IpAddress.
 */
#include "common/ip.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(ParseIPv4, ReadsFourDecimalFieldsLeadingZerosStayingDecimal) {
  // Each field is read as decimal however many zeros lead it, so "010" gives 10, not 8.
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"010.001.000.001", "10.1.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"0000000000255.0.0.1", "255.0.0.1"},
  };
  for (const auto& [text, printed] : cases) {
    auto ip = parseIPv4(text);
    ASSERT_TRUE(ip.has_value()) << text;
    EXPECT_TRUE(ip->isV4());
    EXPECT_EQ(formatIp(*ip), printed);
  }
}

// Any extra text fails: signs, hex, spaces on either side, an empty field, a zone, a fifth field
// or an IPv6 literal.
TEST(ParseIPv4, RejectsEverythingElse) {
  for (const char* text :
       {"", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1.2.3.256", "1.2.3.4 ", " 1.2.3.4",
        "a.b.c.d", "1.2.3.-4", "1.2.3.+4", "0x1.2.3.4", "1.2.3.4%eth0", "1.2.3.4.5", "::1"}) {
    EXPECT_FALSE(parseIPv4(text).has_value()) << text;
  }
}

// Each literal and its RFC 5952 form.
TEST(ParseIPv6, ReadsTheRfc4291FormsAndPrintsTheRfc5952Form) {
  // Printing lowercases hex and drops leading zeros. It compresses only the longest run of two or
  // more zero fields, taking the first on a tie (1:0:0:2:0:0:3:4 gives 1::2:0:0:3:4), and keeps a
  // lone zero field. Addresses under ::ffff: print as IPv4. A trailing % with no zone is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"0000000000002001:db8::00001", "2001:db8::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:0:2:0:0:3", "1::2:0:0:3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"0:0:1:0:0:0:0:1", "0:0:1::1"},
      {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::FFFF:010.1.0.1", "10.1.0.1"},
      {"0:0:0:0:0:ffff:127.0.0.1", "127.0.0.1"},
      {"::1.2.3.4", "::102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%1", "fe80::1%1"},
      {"fe80::1%", "fe80::1"},
  };
  for (const auto& [text, printed] : cases) {
    auto ip = parseIPv6(text);
    ASSERT_TRUE(ip.has_value()) << text;
    EXPECT_EQ(formatIp(*ip), printed) << text;
  }
}

// Failures include "::" beside eight fields, more than one "::", a field over four hex digits, an
// IPv4 tail after seven fields, brackets and spaces.
TEST(ParseIPv6, RejectsTextThatIsNoLiteral) {
  for (const char* text : {"",
                           ":",
                           ":::",
                           "1:::2",
                           ":1::",
                           "1::2::3",
                           "::1::",
                           "1:2:3:4:5:6:7",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4:5:6:7:8::",
                           "::1:2:3:4:5:6:7:8",
                           "1:2:3:4::5:6:7:8",
                           "10000::",
                           "g::",
                           "1:",
                           ":1",
                           "1.2.3.4",
                           "::1.2.3",
                           "::1.2.3.256",
                           "::1.2.3.4:5",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "%eth0",
                           "fe80::1%a%b",
                           "[::1]",
                           "::1 ",
                           "example.com",
                           "::-1"}) {
    EXPECT_FALSE(parseIPv6(text).has_value()) << text;
  }
}

// The zone is kept as text apart from the sixteen address bytes.
TEST(ParseIPv6, KeepsTheZoneAfterTheLastPercentSign) {
  auto ip = parseIPv6("fe80::1%eth0");
  ASSERT_TRUE(ip.has_value());
  EXPECT_EQ(ip->zone, "eth0");
  EXPECT_EQ(ip->bytes[0], 0xfe);
  EXPECT_EQ(ip->bytes[1], 0x80);
  EXPECT_EQ(ip->bytes[15], 1);
}

TEST(IpAddress, UnspecifiedAndMappedForms) {
  EXPECT_TRUE(parseIPv6("::")->isUnspecified());
  EXPECT_FALSE(parseIPv6("::")->isV4());
  EXPECT_TRUE(parseIPv4("0.0.0.0")->isUnspecified());
  EXPECT_TRUE(parseIPv6("::ffff:0.0.0.0")->isUnspecified());
  EXPECT_FALSE(parseIPv6("::1")->isUnspecified());
  EXPECT_TRUE(parseIPv6("::ffff:1.2.3.4")->isV4());
  EXPECT_FALSE(parseIPv6("::fffe:1.2.3.4")->isV4());
  // A mapped literal compares equal to the plain IPv4 value from ipv4().
  EXPECT_EQ(*parseIPv6("::ffff:1.2.3.4"), ipv4(1, 2, 3, 4));
}

}  // namespace
}  // namespace vx
