// The "host:port" address text: its split, the port test and the printed form of an endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/ip.h"

namespace vx::net {

struct HostPort {
  std::string_view host;  // without the brackets of "[host]:port"
  std::string_view port;  // the text after the last colon, as typed
};

// Splits at the last colon; a host in square brackets may hold colons. Fails with
// "address ADDRESS: missing ']' in address" and the other bracket and colon texts.
Result<HostPort> splitHostPort(std::string_view address);

// Reads an optional sign and decimal digits. Fails with "address PORT: invalid port" when the
// value lies outside 0 to 65535 or the text is no number.
Result<std::uint16_t> parsePort(std::string_view port);

// "1.2.3.4:443", "[2001:db8::1%eth0]:443"; just ":443" when there is no address (the empty
// host).
std::string formatEndpoint(const std::optional<IpAddress>& ip, std::uint16_t port);

}  // namespace vx::net
