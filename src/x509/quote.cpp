/*
 * Turns arbitrary text into a double-quoted, escaped string for failure messages. quote decodes
 * the text one UTF-8 sequence at a time. Each byte that starts no valid sequence becomes \xNN on
 * its own. A quote or backslash gets a backslash, printable code points are copied as their
 * original bytes, and the rest go to appendEscaped.
 */
#include "x509/quote.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "x509/utf8.h"

namespace vx::x509 {

namespace {

struct Range {
  char32_t low;
  char32_t high;
};

// Code points outside ASCII that are not printed as they are: C1 controls, spaces other than
// U+0020, format characters, line and paragraph separators, private use and non-characters.
constexpr std::array<Range, 19> kNonPrintable{{
    {0x80, 0xa0},       {0xad, 0xad},       {0x600, 0x605},      {0x61c, 0x61c},
    {0x6dd, 0x6dd},     {0x70f, 0x70f},     {0x180e, 0x180e},    {0x2000, 0x200f},
    {0x2028, 0x202f},   {0x205f, 0x206f},   {0x3000, 0x3000},    {0xe000, 0xf8ff},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0xfffe, 0xffff},    {0x1bca0, 0x1bca3},
    {0xe0001, 0xe0001}, {0xe0020, 0xe007f}, {0xf0000, 0x10ffff},
}};

bool isPrintable(char32_t c) {
  // The printable ASCII range is 0x20 to 0x7e; code points at 0x80 and above are printable unless
  // a kNonPrintable range holds them.
  if (c < 0x80) return c >= 0x20 && c < 0x7f;
  for (const Range& r : kNonPrintable) {
    if (c >= r.low && c <= r.high) return false;
  }
  return true;
}

std::string hex(unsigned value, int digits) {
  char buf[16];
  // The width argument pads with zeros: hex(0x7f, 2) gives "7f" and hex(0x200b, 4) gives "200b".
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (c < 0x20 || c == 0x7f) {
    out += "\\x" + hex(c, 2);
  } else if (c < 0x10000) {
    out += "\\u" + hex(c, 4);
  } else {
    out += "\\U" + hex(c, 8);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    char32_t c;
    const std::size_t len = decodeUtf8(s, c);
    if (len == 0) {
      out += "\\x" + hex(static_cast<std::uint8_t>(s[0]), 2);
      // Skipping a single byte lets decoding resume at the next byte, so a valid sequence after a
      // bad byte is still recognised.
      s.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out.append(s.substr(0, len));
    } else {
      appendEscaped(out, c);
    }
    s.remove_prefix(len);
  }
  return out + "\"";
}

}  // namespace vx::x509
