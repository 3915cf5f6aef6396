// Conversions between IpAddress and the system's socket addresses.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ip.h"

namespace vx::net {

struct SockAddr {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
};

struct Endpoint {
  IpAddress ip;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Where a connection to `ip` goes: IPv4 for IPv4 and IPv4-mapped addresses, 127.0.0.1 for no
// address (the empty host) and for an unspecified one, IPv6 with the zone's scope id otherwise.
SockAddr connectAddress(const std::optional<IpAddress>& ip, std::uint16_t port);

// The address and port of an AF_INET or AF_INET6 socket address (the scope id becomes the zone);
// nothing for other families.
std::optional<Endpoint> endpointOf(const sockaddr* sa, socklen_t length);

// The scope id of a zone: the interface of that name, else the zone's leading decimal digits,
// else 0.
std::uint32_t scopeIdOf(std::string_view zone);

// The zone of a scope id: "" for 0, else the interface name, else the id in decimal.
std::string zoneOf(std::uint32_t scopeId);

}  // namespace vx::net
