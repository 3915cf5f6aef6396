/*
 * Parses and prints IP addresses. IPv4 text is read field by field into the IPv4-mapped form. IPv6
 * text goes through GroupParser, which writes the groups left to right into a 16-byte array,
 * remembers where "::" appeared, and at the end slides the later groups to the right and
 * zero-fills the gap. parseIpLiteral chooses between the two parsers by the text's first
 * separator. Printing reverses this: mapped addresses come out dotted, and all others are
 * compressed at their longest zero run.
 */
#include "common/ip.h"

#include <algorithm>
#include <cstdio>

namespace vx {

namespace {

// The ten zero bytes and ff ff that come before the four IPv4 bytes in the mapped form.
constexpr std::size_t kMappedPrefix = 12;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more decimal digits whose value is at most `max`.
std::optional<unsigned> decimalField(std::string_view text, unsigned max) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit stops long digit strings before the unsigned value can wrap; "256"
    // fails on its third digit, while "0000000010" passes as 10.
    if (value > max) return std::nullopt;
  }
  return value;
}

// One or more hexadecimal digits (any number of leading zeros) whose value is at most FFFF.
std::optional<unsigned> hexGroup(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const int digit = hexValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    // As with decimalField, leading zeros never push the value up, so "00000001" is accepted while
    // "10000" fails.
    if (value > 0xffff) return std::nullopt;
  }
  return value;
}

// Fills the IPv6 bytes from the groups of RFC 4291 section 2.2 forms 1 to 3: at most one
// "::", and an optional dotted IPv4 address as the last 32 bits.
class GroupParser {
 public:
  std::optional<std::array<std::uint8_t, 16>> parse(std::string_view text) {
    // A leading "::" puts the gap before group 0; "::" on its own returns sixteen zero bytes.
    if (text.substr(0, 2) == "::") {
      gap_ = 0;
      text.remove_prefix(2);
      if (text.empty()) return out_;
    }
    while (true) {
      const std::size_t colon = text.find(':');
      // last is true only for the text after the final colon, the one place a dotted IPv4 tail may
      // appear.
      if (!field(text.substr(0, colon), colon == std::string_view::npos)) return std::nullopt;
      if (colon == std::string_view::npos) break;
      text.remove_prefix(colon + 1);
      // "1:" is rejected here, while "1::" ends by the break below, after the gap has been
      // recorded.
      if (text.empty()) return std::nullopt;  // a single trailing colon
      if (text.front() == ':') {
        if (gap_ >= 0) return std::nullopt;  // a second "::"
        gap_ = static_cast<int>(n_);
        text.remove_prefix(1);
        if (text.empty()) break;
      }
      // All 16 bytes are already filled, so a ninth group (or anything after a full address) is
      // rejected before it can be written.
      if (n_ == out_.size()) return std::nullopt;
    }
    return finish();
  }

 private:
  bool field(std::string_view text, bool last) {
    if (text.find('.') != std::string_view::npos) {
      auto v4 = parseIPv4(text);
      // The IPv4 tail needs four free bytes, so n_ may be at most 12.
      if (!last || !v4 || n_ > out_.size() - 4) return false;
      for (std::uint8_t b : v4->v4()) out_[n_++] = b;
      return true;
    }
    auto group = hexGroup(text);
    if (!group) return false;
    out_[n_++] = static_cast<std::uint8_t>(*group >> 8);
    out_[n_++] = static_cast<std::uint8_t>(*group);
    return true;
  }

  // Moves the groups after "::" to the end; "::" must stand for at least one group.
  std::optional<std::array<std::uint8_t, 16>> finish() {
    if (gap_ < 0) {
      if (n_ != out_.size()) return std::nullopt;
      return out_;
    }
    // With "::" present and all 16 bytes filled, the "::" would stand for no group, which is
    // rejected.
    if (n_ == out_.size()) return std::nullopt;
    const auto gap = static_cast<std::size_t>(gap_);
    const std::size_t tail = n_ - gap;
    // For "1::2": out_ starts 00 01 00 02, gap 2, n_ 4, tail 2; bytes 2..3 move to 14..15 and
    // bytes 2..13 are zeroed.
    std::copy_backward(out_.begin() + gap, out_.begin() + n_, out_.end());
    std::fill(out_.begin() + gap, out_.end() - tail, 0);
    return out_;
  }

  std::array<std::uint8_t, 16> out_{};
  std::size_t n_ = 0;
  int gap_ = -1;
};

// The eight 16-bit groups of an IPv6 address.
std::array<unsigned, 8> groupsOf(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i] = static_cast<unsigned>(bytes[2 * i]) << 8 | bytes[2 * i + 1];
  }
  return groups;
}

// RFC 5952 section 4.2: the longest run of two or more zero groups, the first of equal runs.
std::pair<std::size_t, std::size_t> longestZeroRun(const std::array<unsigned, 8>& groups) {
  std::size_t bestStart = 0, bestLength = 0;
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t j = i;
    while (j < groups.size() && groups[j] == 0) ++j;
    if (j - i > bestLength) bestStart = i, bestLength = j - i;
    // Jumps past a zero run, or moves on by one group otherwise.
    i = j == i ? i + 1 : j;
  }
  // A lone zero group is not compressed; a start of 8 matches no index, so formatIPv6 prints no
  // "::".
  if (bestLength < 2) return {groups.size(), 0};
  return {bestStart, bestLength};
}

std::string formatIPv6(const std::array<std::uint8_t, 16>& bytes) {
  const auto groups = groupsOf(bytes);
  const auto [runStart, runLength] = longestZeroRun(groups);
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == runStart) {
      out += "::";
      // Skips the rest of the run. The next group then follows the ':' directly, so
      // 1,0,0,0,0,0,0,2 prints as "1::2", and a run at the end leaves the text ending in "::".
      i += runLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char buf[8];
    // Lowercase hex without leading zeros; a group has at most four digits, so buf is large
    // enough.
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

}  // namespace

bool IpAddress::isV4() const {
  // The address is IPv4 exactly when it carries the mapped prefix.
  return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
         bytes[10] == 0xff && bytes[11] == 0xff;
}

bool IpAddress::isUnspecified() const {
  const auto zero = [](std::uint8_t b) { return b == 0; };
  if (isV4()) return std::all_of(bytes.begin() + kMappedPrefix, bytes.end(), zero);
  return std::all_of(bytes.begin(), bytes.end(), zero);
}

std::array<std::uint8_t, 4> IpAddress::v4() const {
  return {bytes[12], bytes[13], bytes[14], bytes[15]};
}

IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.bytes[10] = ip.bytes[11] = 0xff;
  ip.bytes[12] = a, ip.bytes[13] = b, ip.bytes[14] = c, ip.bytes[15] = d;
  return ip;
}

std::optional<IpAddress> parseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == fields.size();
    // Requires a dot after each of the first three fields and none after the fourth: "1.2.3" fails
    // at the fourth field, and "1.2.3.4.5" fails at the last one.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto value = decimalField(text.substr(0, dot), 255);
    if (!value) return std::nullopt;
    fields[i] = static_cast<std::uint8_t>(*value);
    if (!last) text.remove_prefix(dot + 1);
  }
  return ipv4(fields[0], fields[1], fields[2], fields[3]);
}

std::optional<IpAddress> parseIPv6(std::string_view text) {
  std::string_view zone;
  const std::size_t percent = text.rfind('%');
  // A '%' in the first position is not taken as a zone and stays in the text, where the group
  // parser rejects it; "fe80::1%" gives an empty zone.
  if (percent != std::string_view::npos && percent > 0) {
    zone = text.substr(percent + 1);
    text = text.substr(0, percent);
  }
  auto bytes = GroupParser().parse(text);
  if (!bytes) return std::nullopt;
  return IpAddress{*bytes, std::string(zone)};
}

std::optional<IpAddress> parseIpLiteral(std::string_view text) {
  const std::size_t first = text.find_first_of(".:");
  if (first == std::string_view::npos) return std::nullopt;
  if (text[first] == '.') return parseIPv4(text);
  // A literal with a zone is refused here, even though parseIPv6 would accept it.
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  return parseIPv6(text);
}

std::string formatIp(const IpAddress& ip) {
  if (ip.isV4()) {
    const auto b = ip.v4();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  std::string out = formatIPv6(ip.bytes);
  // Mapped addresses return above, so a zone is printed only with the IPv6 form.
  if (!ip.zone.empty()) out += "%" + ip.zone;
  return out;
}

}  // namespace vx
