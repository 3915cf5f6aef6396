/*
 * Tests validForHost and hostMismatchText against Certificate values built by hand rather than
 * parsed. The cases fix the matching rules: DNS names compare without regard to letter case, and a
 * wildcard may stand only for a whole left-most label and is refused over a single label. IP
 * literals are compared only with IP SANs, in plain or IPv4-mapped form. The common name is used
 * only when the certificate has no subject alternative name extension. Other tests check which of
 * three mismatch messages is chosen, how names and addresses are listed in it, and which host
 * texts count as IP literals.
 */
#include "x509/hostname.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::x509 {
namespace {

// Builds raw address bytes, 4 or 16 of them, the way an IP SAN holds them.
Bytes ip(std::initializer_list<int> bytes) { return Bytes(bytes.begin(), bytes.end()); }

const Bytes kV4 = ip({192, 0, 2, 1});
const Bytes kV6 = ip({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
const Bytes kV4Mapped = ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 7});

// A SAN with only DNS names. The common name is set to a host name that must then be ignored.
Certificate withDnsNames(std::vector<std::string> names) {
  Certificate c;
  c.commonName = "ignored.example";
  c.hasSubjectAltName = true;
  c.dnsNames = std::move(names);
  return c;
}

// An IP-only SAN. Setting hasSubjectAltName alone is enough to turn off the common-name fallback.
Certificate withIps(std::vector<Bytes> ips) {
  Certificate c;
  c.hasSubjectAltName = true;
  c.ipAddresses = std::move(ips);
  return c;
}

// No SAN at all, which is the only case where the common name takes part.
Certificate withCommonNameOnly(std::string cn) {
  Certificate c;
  c.commonName = std::move(cn);
  return c;
}

struct MatchCase {
  const char* what;
  Certificate leaf;
  const char* host;
  bool valid;
};

// A trailing dot is kept, so a host ending in a dot matches nothing, not even an identical name. A
// bracketed "[::1]" is a DNS name, not an address. Leading zeros in the host's IPv4 or IPv6 fields
// leave the address unchanged. Dotted text that is no valid IPv4 literal, such as five fields or
// 256, is matched as a DNS name.
TEST(ValidForHost, MatchesByTheRulesForNamesAndAddresses) {
  const std::vector<MatchCase> cases = {
      {"exact DNS name", withDnsNames({"a.example", "www.example.test"}), "www.example.test", true},
      {"letter case ignored", withDnsNames({"www.example.test"}), "WWW.Example.TEST", true},
      {"letter case ignored in the certificate", withDnsNames({"WWW.EXAMPLE.test"}),
       "www.example.test", true},
      {"trailing dot kept, so no match", withDnsNames({"www.example.test"}), "www.example.test.",
       false},
      {"trailing dot on both sides", withDnsNames({"www.example.test."}), "www.example.test.",
       false},
      {"no DNS name matches", withDnsNames({"a.example", "b.example"}), "c.example", false},
      {"suffix is not a match", withDnsNames({"example.test"}), "www.example.test", false},
      {"wildcard matches one label", withDnsNames({"*.example.test"}), "www.example.test", true},
      {"wildcard with other case", withDnsNames({"*.example.test"}), "WWW.EXAMPLE.TEST", true},
      {"wildcard matches no more than one label", withDnsNames({"*.example.test"}),
       "a.b.example.test", false},
      {"wildcard matches no empty label", withDnsNames({"*.example.test"}), ".example.test", false},
      {"wildcard does not match the parent", withDnsNames({"*.example.test"}), "example.test",
       false},
      {"wildcard only as the left-most label", withDnsNames({"www.*.test"}), "www.example.test",
       false},
      {"partial-label wildcard is literal", withDnsNames({"w*.example.test"}), "www.example.test",
       false},
      {"wildcard over a single label is refused", withDnsNames({"*.test"}), "example.test", false},
      {"bracketed IPv6 is a DNS name", withDnsNames({"[::1]"}), "[::1]", true},
      {"bracketed IPv6 does not match the IP SAN",
       withIps({ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}), "[::1]", false},
      {"IPv4 against IP SANs", withIps({kV6, kV4}), "192.0.2.1", true},
      {"IPv4 with leading zeros is the same address", withIps({kV4}), "192.000.002.001", true},
      {"IPv4 not among the IP SANs", withIps({kV4}), "192.0.2.2", false},
      {"IPv4 matches an IPv4-mapped SAN", withIps({kV4Mapped}), "198.51.100.7", true},
      {"IPv6 against IP SANs", withIps({kV4, kV6}), "2001:DB8::1", true},
      {"IPv6 in full with leading zeros", withIps({kV6}), "2001:0db8:0:0:0:0:0:00001", true},
      {"IPv4-mapped IPv6 name matches an IPv4 SAN", withIps({kV4}), "::ffff:192.0.2.1", true},
      {"IP name never matches a DNS SAN", withDnsNames({"192.0.2.1"}), "192.0.2.1", false},
      {"IP name never matches the common name", withCommonNameOnly("192.0.2.1"), "192.0.2.1",
       false},
      {"not an IPv4 literal: five fields", withDnsNames({"1.2.3.4.5"}), "1.2.3.4.5", true},
      {"not an IPv4 literal: field above 255", withDnsNames({"1.2.3.256"}), "1.2.3.256", true},
      {"DNS SAN present: common name ignored", withDnsNames({"a.example"}), "ignored.example",
       false},
      {"IP-only SAN: common name ignored",
       [] {
         // The common name equals the host, so only the presence of the SAN extension makes this
         // fail.
         Certificate c = withIps({kV4});
         c.commonName = "www.example.test";
         return c;
       }(),
       "www.example.test", false},
      {"no SAN: host-like common name used", withCommonNameOnly("www.example.test"),
       "WWW.example.test", true},
      {"no SAN: wildcard common name", withCommonNameOnly("*.example.test"), "a.example.test",
       true},
      {"no SAN: common name that is no host name", withCommonNameOnly("VX Test Server"),
       "VX Test Server", false},
      {"no SAN: empty common name", withCommonNameOnly(""), "example.test", false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(validForHost(c.leaf, c.host), c.valid) << c.what;
  }
}

struct TextCase {
  const char* what;
  Certificate leaf;
  const char* host;
  const char* text;
};

// Three texts are possible. "valid for ..., not host" lists the DNS names in certificate order, or
// the common name when there is no SAN, even one that is no host name. "not valid for any names"
// appears when that list is empty. The "cannot validate" text appears for an IP host with no IP
// SANs. In these cases the host appears as typed, while IP SANs are written in canonical form.
TEST(HostMismatchText, BuildsTheTextFromTheLeaf) {
  const std::vector<TextCase> cases = {
      {"two DNS names in certificate order", withDnsNames({"www.example.test", "example.test"}),
       "other.example",
       "x509: certificate is valid for www.example.test, example.test, not other.example"},
      {"SAN without DNS names", withIps({kV4}), "www.example.test",
       "x509: certificate is not valid for any names, but wanted to match www.example.test"},
      {"no SAN: the common name", withCommonNameOnly("www.example.test"), "other.example",
       "x509: certificate is valid for www.example.test, not other.example"},
      {"no SAN: a common name that is no host name is still listed",
       withCommonNameOnly("VX Test Server"), "other.example",
       "x509: certificate is valid for VX Test Server, not other.example"},
      {"no SAN, empty common name", withCommonNameOnly(""), "www.example.test",
       "x509: certificate is not valid for any names, but wanted to match www.example.test"},
      {"IPv4 name, no IP SANs", withDnsNames({"www.example.test"}), "192.0.2.9",
       "x509: cannot validate certificate for 192.0.2.9 because it doesn't contain any IP SANs"},
      {"IPv6 name, no IP SANs", withCommonNameOnly("www.example.test"), "2001:db8::9",
       "x509: cannot validate certificate for 2001:db8::9 because it doesn't contain any IP SANs"},
      {"IP SANs listed: v4, v6 compressed, v4-mapped dotted", withIps({kV4, kV6, kV4Mapped}),
       "192.0.2.9",
       "x509: certificate is valid for 192.0.2.1, 2001:db8::1, 198.51.100.7, not 192.0.2.9"},
      {"IP name shown as typed", withIps({kV4}), "192.000.002.009",
       "x509: certificate is valid for 192.0.2.1, not 192.000.002.009"},
      {"bracketed IPv6 takes the DNS form", withIps({kV6}), "[2001:db8::1]",
       "x509: certificate is not valid for any names, but wanted to match [2001:db8::1]"},
      {"bracketed IPv6 with DNS names", withDnsNames({"www.example.test"}), "[::1]",
       "x509: certificate is valid for www.example.test, not [::1]"},
      {"capitals and trailing dot unchanged", withDnsNames({"www.example.test"}),
       "WWW.Example.test.",
       "x509: certificate is valid for www.example.test, not WWW.Example.test."},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(hostMismatchText(c.leaf, c.host), c.text) << c.what;
  }
}

// RFC 5952 section 4.2: the longest run of zero groups, the first of equal runs, and never a
// single zero group, is written as "::"; digits are lower case without leading zeros.
TEST(HostMismatchText, WritesIpv6AddressesCompressed) {
  struct Case {
    Bytes address;
    const char* text;
  };
  const std::vector<Case> cases = {
      {ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {ip({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "2001:db8::"},
      {ip({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}), "2001:db8:0:1:1:1:1:1"},
      {ip({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {ip({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {ip({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x0A, 0xBC, 0, 0x0d, 0xff, 0xff, 0, 0}),
       "fe80::abc:d:ffff:0"},
      {ip({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 2, 1}), "::c000:201"},
  };
  // Each address is the only IP SAN and the IPv4 host matches none of them, so the text lists just
  // that address. The last address is not IPv4-mapped, so it stays hexadecimal rather than dotted.
  for (const Case& c : cases) {
    EXPECT_EQ(hostMismatchText(withIps({c.address}), "192.0.2.9"),
              std::string("x509: certificate is valid for ") + c.text + ", not 192.0.2.9");
  }
}

// With IP SANs but no DNS names, the "not valid for any names" text appears only when the host is
// not taken as an IP literal. That makes the text show how the host was classified. These hosts
// are refused for being short or dot-trailed IPv4, having empty fields, having two "::", having
// seven or nine groups, having "::" with eight groups, having a five-digit group, putting IPv4
// before "::", having a short embedded IPv4, having a zone, or having brackets.
TEST(ValidForHost, RecognisesOnlyWellFormedIpLiterals) {
  // Each of these is no IP literal, so the DNS-name text names it although IP SANs exist.
  for (const char* host : {"1.2.3", "1.2.3.4.", "1..2.3", "1.2.3.04x", "1:2:3:4:5:6:7", "1::2::3",
                           ":1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8",
                           "12345::", "1.2.3.4::", "::1.2.3", "fe80::1%eth0", "[::1]", ":::"}) {
    EXPECT_EQ(
        hostMismatchText(withIps({kV4}), host),
        std::string("x509: certificate is not valid for any names, but wanted to match ") + host)
        << host;
  }
  // And each of these is one.
  for (const char* host : {"0.0.0.0", "255.255.255.255", "::", "1::", "::ffff:1.2.3.4",
                           "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:1.2.3.4", "0000000000001::"}) {
    // A DNS-only certificate makes an IP literal produce the "no IP SANs" text. "0000000000001::"
    // is accepted while "12345::" was not, so a group may carry any number of leading zeros but
    // its value must fit in 16 bits.
    EXPECT_EQ(hostMismatchText(withDnsNames({"example.test"}), host),
              std::string("x509: cannot validate certificate for ") + host +
                  " because it doesn't contain any IP SANs")
        << host;
  }
}

}  // namespace
}  // namespace vx::x509
