// UTF-8 decoding and encoding of single code points (RFC 3629).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::x509 {

// Decodes the UTF-8 sequence at the front of s: shortest form, no surrogates, at most U+10FFFF.
// Returns its length in bytes, or 0 when s is empty or does not begin with a valid sequence.
std::size_t decodeUtf8(std::string_view s, char32_t& out);

// Appends the UTF-8 encoding of a Unicode scalar value.
void appendUtf8(std::string& out, char32_t c);

// True for a code point that UTF-8 may encode (not a surrogate, at most U+10FFFF).
bool isScalarValue(char32_t c);

}  // namespace vx::x509
