/*
 * Unit tests for building and reading socket addresses: which IpAddress values connect over IPv4,
 * how zone text maps to an IPv6 scope id and back, and endpointOf reading a built address.
 */
#include "net/sockaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace vx::net {
namespace {

// Prints the address, the scope id for IPv6, and the port converted from network byte order.
std::string describe(const SockAddr& sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.family() == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(&sa.storage);
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    return std::string(text) + " port " + std::to_string(ntohs(sin->sin_port));
  }
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&sa.storage);
  inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
  return std::string(text) + " scope " + std::to_string(sin6->sin6_scope_id) + " port " +
         std::to_string(ntohs(sin6->sin6_port));
}

TEST(ConnectAddress, ThisMachineUnspecifiedAndMappedAddressesGoOverIPv4) {
  // No address and each unspecified form connect to 127.0.0.1. ::ffff: addresses become plain IPv4
  // socket addresses, and a numeric zone is used as the scope id.
  const std::pair<std::optional<IpAddress>, std::string> cases[] = {
      {std::nullopt, "127.0.0.1 port 443"},
      {*parseIPv6("::"), "127.0.0.1 port 443"},
      {*parseIPv4("0.0.0.0"), "127.0.0.1 port 443"},
      {*parseIPv6("::ffff:0.0.0.0"), "127.0.0.1 port 443"},
      {*parseIPv6("::ffff:10.1.2.3"), "10.1.2.3 port 443"},
      {*parseIPv4("010.1.2.3"), "10.1.2.3 port 443"},
      {*parseIPv6("::1"), "::1 scope 0 port 443"},
      {*parseIPv6("2001:db8::1%7"), "2001:db8::1 scope 7 port 443"},
  };
  for (const auto& [ip, expected] : cases) EXPECT_EQ(describe(connectAddress(ip, 443)), expected);
}

// A zone is either an adapter name looked up with if_nametoindex or leading digits. Unknown names
// and digits past the 32-bit range give 0, and zoneOf prints an index with no adapter as decimal.
TEST(Zones, NameOrLeadingDigitsGiveTheScopeId) {
  const unsigned lo = if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  EXPECT_EQ(scopeIdOf("lo"), lo);
  EXPECT_EQ(scopeIdOf(""), 0u);
  EXPECT_EQ(scopeIdOf("12"), 12u);
  EXPECT_EQ(scopeIdOf("12abc"), 12u);
  EXPECT_EQ(scopeIdOf("no-such-adapter"), 0u);
  EXPECT_EQ(scopeIdOf("99999999999"), 0u);
  EXPECT_EQ(zoneOf(0), "");
  EXPECT_EQ(zoneOf(lo), "lo");
  EXPECT_EQ(zoneOf(4242424), "4242424");
}

TEST(EndpointOf, ReadsBothFamiliesWithTheScopeAsZone) {
  // The zone "lo" goes to a scope id and comes back as "lo" in the endpoint.
  IpAddress linkLocal = *parseIPv6("fe80::1%lo");
  const auto v6 = connectAddress(linkLocal, 8443);
  auto endpoint = endpointOf(v6.get(), v6.length);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->ip, linkLocal);
  EXPECT_EQ(endpoint->port, 8443);

  const auto v4 = connectAddress(ipv4(192, 0, 2, 1), 1);
  endpoint = endpointOf(v4.get(), v4.length);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->ip, ipv4(192, 0, 2, 1));
  EXPECT_EQ(endpoint->port, 1);
}

}  // namespace
}  // namespace vx::net
