#include "x509/hostname.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx::x509 {

namespace {

// An address as compared: IPv4 held in the IPv4-mapped form (RFC 4291 section 2.5.5.2), so that
// an IPv4 name and an IPv4-mapped address in the certificate are the same address.
using Ip = std::array<std::uint8_t, 16>;

constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

Ip mapped(std::array<std::uint8_t, 4> v4) {
  Ip ip{};
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), ip.begin());
  std::copy(v4.begin(), v4.end(), ip.begin() + 12);
  return ip;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Digits in the given base (10 or 16), at least one, whose value is at most max. Leading zeros
// are allowed in any number.
std::optional<unsigned> parseNumber(std::string_view digits, unsigned base, unsigned max) {
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    if (value > max) return std::nullopt;
  }
  return value;
}

// Exactly four decimal fields, each at most 255, separated by single dots.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
  std::vector<std::string_view> fields = split(text, '.');
  if (fields.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<unsigned> v = parseNumber(fields[i], 10, 255);
    if (!v) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*v);
  }
  return out;
}

// Colon-separated hexadecimal groups; the last group of the address may be a dotted IPv4
// address standing for two groups. Appends the group values to out.
bool parseGroups(std::string_view text, bool endsAddress, std::vector<unsigned>& out) {
  if (text.empty()) return true;
  std::vector<std::string_view> groups = split(text, ':');
  for (std::size_t i = 0; i < groups.size(); ++i) {
    bool last = endsAddress && i + 1 == groups.size();
    if (last && groups[i].find('.') != std::string_view::npos) {
      auto v4 = parseIpv4(groups[i]);
      if (!v4) return false;
      out.push_back((*v4)[0] << 8 | (*v4)[1]);
      out.push_back((*v4)[2] << 8 | (*v4)[3]);
      continue;
    }
    std::optional<unsigned> v = parseNumber(groups[i], 16, 0xffff);
    if (!v) return false;
    out.push_back(*v);
  }
  return true;
}

// The text form of RFC 4291 section 2.2, without a zone: eight groups, or fewer with one "::"
// standing for at least one zero group.
std::optional<Ip> parseIpv6(std::string_view text) {
  std::size_t gap = text.find("::");
  bool hasGap = gap != std::string_view::npos;
  if (hasGap && text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  std::string_view head = hasGap ? text.substr(0, gap) : text;
  std::string_view tail = hasGap ? text.substr(gap + 2) : std::string_view{};
  std::vector<unsigned> front, back;
  if (!parseGroups(head, !hasGap, front) || !parseGroups(tail, true, back)) return std::nullopt;
  std::size_t count = front.size() + back.size();
  if (hasGap ? count > 7 : count != 8) return std::nullopt;
  front.resize(8 - back.size(), 0);
  front.insert(front.end(), back.begin(), back.end());
  Ip ip{};
  for (std::size_t i = 0; i < 8; ++i) {
    ip[2 * i] = static_cast<std::uint8_t>(front[i] >> 8);
    ip[2 * i + 1] = static_cast<std::uint8_t>(front[i]);
  }
  return ip;
}

// An IPv4 literal when the first dot or colon is a dot, an IPv6 literal when it is a colon. A
// bracketed name is neither: the brackets stay part of the name.
std::optional<Ip> parseIpLiteral(std::string_view host) {
  std::size_t first = host.find_first_of(".:");
  if (first == std::string_view::npos) return std::nullopt;
  if (host[first] == ':') return parseIpv6(host);
  auto v4 = parseIpv4(host);
  if (!v4) return std::nullopt;
  return mapped(*v4);
}

// A certificate's IP address (4 or 16 bytes) in the form used for comparison.
std::optional<Ip> certificateIp(const Bytes& address) {
  if (address.size() == 4) return mapped({address[0], address[1], address[2], address[3]});
  if (address.size() != 16) return std::nullopt;
  Ip ip{};
  std::copy(address.begin(), address.end(), ip.begin());
  return ip;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// RFC 6125 section 6.4 in its restricted form: labels compared without regard to ASCII case; a
// left-most label of exactly "*" matches one whole non-empty label, and only when at least two
// labels follow it. An empty label on either side never matches, so a name typed with a trailing
// dot ("example.com.") is not the certificate's "example.com": the name is checked as typed.
bool matchesPattern(std::string_view pattern, std::string_view host) {
  std::vector<std::string_view> want = split(pattern, '.');
  std::vector<std::string_view> have = split(host, '.');
  if (want.size() != have.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].empty() || have[i].empty()) return false;
    bool wildcard = i == 0 && want[i] == "*" && want.size() >= 3;
    if (!wildcard && !equalIgnoringAsciiCase(want[i], have[i])) return false;
  }
  return true;
}

// Whether a common name reads as a host name (letters, digits, hyphens and underscores in
// non-empty labels, "*" allowed as the whole first label), so that a name such as "VX Test CA"
// is never taken for one.
bool looksLikeHostname(std::string_view name) {
  if (name.empty()) return false;
  std::vector<std::string_view> labels = split(name, '.');
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty()) return false;
    if (i == 0 && labels[i] == "*") continue;
    for (char c : labels[i]) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) return false;
    }
  }
  return true;
}

std::string dotted(ByteView v4) {
  std::string out;
  for (std::uint8_t b : v4) {
    if (!out.empty()) out += '.';
    out += std::to_string(b);
  }
  return out;
}

// RFC 5952 section 4: lower-case groups without leading zeros, the longest run of two or more
// zero groups (the first of equally long runs) written as "::".
std::string compressedIpv6(const Bytes& a) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = a[2 * i] << 8 | a[2 * i + 1];
  std::size_t bestStart = 8, bestLength = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) bestStart = i, bestLength = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::string group;
    for (unsigned v = groups[i]; group.empty() || v != 0; v >>= 4) group.insert(0, 1, kHex[v & 15]);
    out += group;
  }
  return out;
}

// An address of the subject alternative names as text: IPv4 and IPv4-mapped IPv6 in dotted
// decimal, other IPv6 compressed. The parser admits only 4 or 16 bytes; anything else would be
// written as plain hexadecimal.
std::string ipText(const Bytes& address) {
  if (address.size() == 4) return dotted(address);
  if (address.size() == 16 &&
      std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin())) {
    return dotted(ByteView(address).subspan(12));
  }
  if (address.size() == 16) return compressedIpv6(address);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : address) out += {kHex[b >> 4], kHex[b & 15]};
  return out;
}

template <class Items, class Render>
std::string joined(const Items& items, Render render) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += render(item);
  }
  return out;
}

}  // namespace

bool validForHost(const Certificate& leaf, std::string_view host) {
  if (std::optional<Ip> ip = parseIpLiteral(host)) {
    for (const Bytes& address : leaf.ipAddresses) {
      if (certificateIp(address) == ip) return true;
    }
    return false;
  }
  if (leaf.hasSubjectAltName) {
    for (const std::string& name : leaf.dnsNames) {
      if (matchesPattern(name, host)) return true;
    }
    return false;
  }
  // Without subject alternative names, the common name stands in for the DNS name when it reads
  // as one (RFC 6125 section 6.4.4).
  return looksLikeHostname(leaf.commonName) && matchesPattern(leaf.commonName, host);
}

std::string hostMismatchText(const Certificate& leaf, std::string_view host) {
  std::string names;
  if (parseIpLiteral(host)) {
    if (leaf.ipAddresses.empty()) {
      return "x509: cannot validate certificate for " + std::string(host) +
             " because it doesn't contain any IP SANs";
    }
    names = joined(leaf.ipAddresses, ipText);
  } else if (leaf.hasSubjectAltName) {
    names = joined(leaf.dnsNames, [](const std::string& name) { return name; });
  } else {
    names = leaf.commonName;
  }
  if (names.empty()) {
    return "x509: certificate is not valid for any names, but wanted to match " + std::string(host);
  }
  return "x509: certificate is valid for " + names + ", not " + std::string(host);
}

}  // namespace vx::x509
