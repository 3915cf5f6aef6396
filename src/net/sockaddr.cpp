/*
 * Converts between IpAddress and the system socket address structures in both directions.
 * connectAddress builds the sockaddr_in or sockaddr_in6 that a connect call needs, and endpointOf
 * reads an address the kernel returns back into an Endpoint. scopeIdOf and zoneOf carry an IPv6
 * zone across by way of the interface table, falling back to plain decimal numbers when no
 * interface matches.
 */
#include "net/sockaddr.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vx::net {

namespace {

// The port goes in network byte order, so 443 is stored as the bytes 0x01 0xBB. The length is
// sizeof(sockaddr_in), so only the IPv4 part of the storage is read.
SockAddr inet(const std::array<std::uint8_t, 4>& addr, std::uint16_t port) {
  SockAddr out;
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  std::memcpy(&sin.sin_addr, addr.data(), addr.size());
  std::memcpy(&out.storage, &sin, sizeof sin);
  out.length = sizeof sin;
  return out;
}

// An empty zone gives scope id 0.
SockAddr inet6(const IpAddress& ip, std::uint16_t port) {
  SockAddr out;
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_port = htons(port);
  std::memcpy(&sin6.sin6_addr, ip.bytes.data(), ip.bytes.size());
  sin6.sin6_scope_id = scopeIdOf(ip.zone);
  std::memcpy(&out.storage, &sin6, sizeof sin6);
  out.length = sizeof sin6;
  return out;
}

}  // namespace

// The IPv4 test comes before the IPv6 case, so an address that isV4 accepts is dialed over AF_INET
// using its four bytes from v4().
SockAddr connectAddress(const std::optional<IpAddress>& ip, std::uint16_t port) {
  if (!ip || ip->isUnspecified()) return inet({127, 0, 0, 1}, port);
  if (ip->isV4()) return inet(ip->v4(), port);
  return inet6(*ip, port);
}

// sa must not be null. The length check rejects truncated addresses, and each struct is copied
// with memcpy rather than read through a cast pointer.
std::optional<Endpoint> endpointOf(const sockaddr* sa, socklen_t length) {
  if (sa->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in sin{};
    std::memcpy(&sin, sa, sizeof sin);
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &sin.sin_addr, b.size());
    return Endpoint{ipv4(b[0], b[1], b[2], b[3]), ntohs(sin.sin_port)};
  }
  if (sa->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 sin6{};
    std::memcpy(&sin6, sa, sizeof sin6);
    IpAddress ip;
    std::memcpy(ip.bytes.data(), &sin6.sin6_addr, ip.bytes.size());
    ip.zone = zoneOf(sin6.sin6_scope_id);
    return Endpoint{ip, ntohs(sin6.sin6_port)};
  }
  return std::nullopt;
}

// An interface name wins, so a zone like "eth0" gives that interface's index. Otherwise the
// leading digits count: "3" gives 3 and "12x" gives 12, while "x1" gives 0.
std::uint32_t scopeIdOf(std::string_view zone) {
  if (zone.empty()) return 0;
  if (unsigned index = if_nametoindex(std::string(zone).c_str()); index != 0) return index;
  std::uint64_t value = 0;
  for (char c : zone) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // The check runs after each digit. uint64 holds any 32-bit value times ten plus nine, so
    // nothing wraps first; "4294967296" returns 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

// If no interface has this index, the number itself is used, so 7 becomes "7".
std::string zoneOf(std::uint32_t scopeId) {
  if (scopeId == 0) return "";
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(scopeId, name) != nullptr) return name;
  return std::to_string(scopeId);
}

}  // namespace vx::net
