/*
 * Splits "host:port" text, checks the port and prints endpoints. splitHostPort works from the last
 * colon. A leading '[' sends the host through bracketedHost, which requires the closing bracket to
 * sit just before that colon; otherwise the host may hold no colon. Any '[' after the first
 * character, and any ']' after the closing bracket, is then rejected. Every failure carries the
 * offending text through addressFailure.
 */
#include "net/address.h"

namespace vx::net {

namespace {

constexpr auto npos = std::string_view::npos;

Error addressFailure(std::string_view address, std::string_view why) {
  return fail("address " + std::string(address) + ": " + std::string(why));
}

// The host of "[host]:port". `close` receives the position of the closing bracket.
Result<std::string_view> bracketedHost(std::string_view address, std::size_t lastColon,
                                       std::size_t& close) {
  close = address.find(']');
  if (close == npos) return addressFailure(address, "missing ']' in address");
  // "[::1]:443": close is 4 and lastColon is 5, so the host is "::1".
  if (close + 1 == lastColon) return address.substr(1, close - 1);
  // "[::1]:80:90" has extra colons after the bracket; "[::1]x:80" has no colon right after it,
  // which counts as a missing port.
  if (close + 1 < address.size() && address[close + 1] == ':') {
    return addressFailure(address, "too many colons in address");
  }
  return addressFailure(address, "missing port in address");
}

}  // namespace

Result<HostPort> splitHostPort(std::string_view address) {
  const std::size_t lastColon = address.rfind(':');
  if (lastColon == npos) return addressFailure(address, "missing port in address");
  std::size_t close = npos;
  std::string_view host;
  // The address is not empty here, because a colon was found.
  if (address.front() == '[') {
    auto inside = bracketedHost(address, lastColon, close);
    if (!inside) return std::move(inside).error();
    host = inside.value();
  } else {
    host = address.substr(0, lastColon);
    if (host.find(':') != npos) return addressFailure(address, "too many colons in address");
  }
  if (address.find('[', 1) != npos) return addressFailure(address, "unexpected '[' in address");
  // Without brackets the search starts at 0, so any ']' fails.
  if (address.find(']', close == npos ? 0 : close + 1) != npos) {
    return addressFailure(address, "unexpected ']' in address");
  }
  return HostPort{host, address.substr(lastColon + 1)};
}

Result<std::uint16_t> parsePort(std::string_view port) {
  std::string_view digits = port;
  // A sign is allowed: "+80" gives 80 and "-0" gives 0, while any other negative value is rejected
  // below.
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  if (digits.empty()) return addressFailure(port, "invalid port");
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return addressFailure(port, "invalid port");
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked at each digit so long text cannot wrap; "65536" fails on its last digit.
    if (value > 65535) return addressFailure(port, "invalid port");
  }
  if (negative && value != 0) return addressFailure(port, "invalid port");
  return static_cast<std::uint16_t>(value);
}

std::string formatEndpoint(const std::optional<IpAddress>& ip, std::uint16_t port) {
  std::string host;
  // IPv6 goes in brackets so its colons are not read as the port separator; with no address only
  // ":port" remains.
  if (ip) host = ip->isV4() ? formatIp(*ip) : "[" + formatIp(*ip) + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace vx::net
