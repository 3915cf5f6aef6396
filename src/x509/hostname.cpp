#include "x509/hostname.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ip.h"

namespace vx::x509 {

namespace {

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

// A certificate's IP address (4 or 16 bytes; the parser admits no other length). IPv4 is held
// in the IPv4-mapped form, so an IPv4 name and an IPv4-mapped address in the certificate compare
// equal.
IpAddress certificateIp(const Bytes& address) {
  if (address.size() == 4) return ipv4(address[0], address[1], address[2], address[3]);
  IpAddress ip;
  std::copy_n(address.begin(), std::min<std::size_t>(address.size(), ip.bytes.size()),
              ip.bytes.begin());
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

// An address of the subject alternative names as text: IPv4 and IPv4-mapped IPv6 in dotted
// decimal, other IPv6 in the compressed form of RFC 5952.
std::string ipText(const Bytes& address) { return formatIp(certificateIp(address)); }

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
  if (std::optional<IpAddress> ip = parseIpLiteral(host)) {
    for (const Bytes& address : leaf.ipAddresses) {
      if (certificateIp(address).bytes == ip->bytes) return true;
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
