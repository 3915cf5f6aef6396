// IP addresses: the literal text forms (RFC 4291 section 2.2) and the printed form (RFC 5952).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

// An IPv4 or IPv6 address. IPv4 addresses are held in their IPv4-mapped form
// (::ffff:a.b.c.d, RFC 4291 section 2.5.5.2), and an IPv4-mapped IPv6 address is used as IPv4.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::string zone;  // IPv6 scope zone as typed or looked up; empty for none

  // True for an IPv4 address (and so for an IPv4-mapped IPv6 address).
  bool isV4() const;
  // True for :: and 0.0.0.0.
  bool isUnspecified() const;
  // The last four bytes: the IPv4 address when isV4().
  std::array<std::uint8_t, 4> v4() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// Parses exactly four dot-separated decimal fields, each at most 255; leading zeros stay
// decimal (010 is 10). Returns nothing for any other text.
std::optional<IpAddress> parseIPv4(std::string_view text);

// Parses an IPv6 literal with an optional zone after the last '%' (unless that '%' comes
// first). Returns nothing for any text that is not such a literal.
std::optional<IpAddress> parseIPv6(std::string_view text);

// An IP literal with no zone: IPv4 when the first dot or colon of the text is a dot, IPv6 when
// it is a colon; a text with neither is never a literal. Server names are judged this way.
std::optional<IpAddress> parseIpLiteral(std::string_view text);

// Dotted decimal for IPv4 (and IPv4-mapped) addresses; RFC 5952 otherwise, with "%zone" when
// there is a zone. No brackets.
std::string formatIp(const IpAddress& ip);

}  // namespace vx
