/*
 * Reads and writes one UTF-8 sequence at a time: decodeUtf8 takes the length and payload bits from
 * the lead byte, folds in six bits per continuation byte, then rejects overlong and non-scalar
 * results through min and isScalarValue; appendUtf8 is its inverse.
 */
#include "x509/utf8.h"

#include <cstdint>

namespace vx::x509 {

std::size_t decodeUtf8(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t len;
  char32_t min;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    len = 2, min = 0x80, out = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3, min = 0x800, out = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    len = 4, min = 0x10000, out = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    out = (out << 6) | (byte(i) & 0x3f);
  }
  // For example, E0 80 80 folds to 0, below 0x800, so it is rejected as overlong; ED A0 80 folds
  // to 0xD800, a surrogate.
  if (out < min || !isScalarValue(out)) return 0;
  return len;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool isScalarValue(char32_t c) { return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff); }

}  // namespace vx::x509
