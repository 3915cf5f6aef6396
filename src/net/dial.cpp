#include "net/dial.h"

#include <optional>
#include <string>
#include <vector>

#include "net/address.h"
#include "net/lookup.h"
#include "net/socket.h"

namespace vx::net {

namespace {

// An address to connect to; none stands for this machine (the empty host).
using Destination = std::optional<IpAddress>;

constexpr int kSelfConnectTries = 3;

Error dialFailure(const Error& e) { return fail("dial tcp: " + e.text); }

Error attemptFailure(const Destination& dest, std::uint16_t port, const Error& e) {
  return fail("dial tcp " + formatEndpoint(dest, port) + ": " + e.text);
}

// The IP literal (:: also stands for 0.0.0.0) or the answers of the lookup for `host`.
Result<std::vector<Destination>> destinationsOf(std::string_view host) {
  if (host.empty()) return std::vector<Destination>{std::nullopt};
  if (auto ip = parseIPv4(host)) return std::vector<Destination>{*ip};
  if (auto ip = parseIPv6(host)) {
    if (!ip->isV4() && ip->isUnspecified()) return std::vector<Destination>{*ip, ipv4(0, 0, 0, 0)};
    return std::vector<Destination>{*ip};
  }
  auto found = lookupHost(host);
  if (!found) return std::move(found).error();
  return std::vector<Destination>(found->begin(), found->end());
}

// One address. A connection that turns out to be to itself (a TCP simultaneous open on a
// loopback port) is dropped and made again, at most twice; the last outcome stands.
Result<std::unique_ptr<Socket>> attempt(const SockAddr& to, const DialLimits& limits) {
  for (int tries = 1;; ++tries) {
    auto socket = Socket::connect(to, limits);
    if (!socket || !socket.value()->selfConnected() || tries == kSelfConnectTries) return socket;
  }
}

// Tries the addresses in order; when all fail, the first one's failure is reported.
Result<std::unique_ptr<Stream>> connectFirst(const std::vector<Destination>& destinations,
                                             std::uint16_t port, const DialLimits& limits) {
  std::optional<Error> first;
  for (const Destination& dest : destinations) {
    auto socket = attempt(connectAddress(dest, port), limits);
    if (socket) return std::unique_ptr<Stream>(std::move(socket).value());
    if (!first) first = attemptFailure(dest, port, socket.error());
  }
  return *first;
}

}  // namespace

Result<std::unique_ptr<Stream>> dialTcp(std::string_view address, const DialLimits& limits) {
  auto split = splitHostPort(address);
  if (!split) return dialFailure(split.error());
  auto port = parsePort(split->port);
  if (!port) return dialFailure(port.error());
  auto destinations = destinationsOf(split->host);
  if (!destinations) return dialFailure(destinations.error());
  return connectFirst(destinations.value(), port.value(), limits);
}

std::string_view serverNameOf(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  return colon == std::string_view::npos ? address : address.substr(0, colon);
}

}  // namespace vx::net
