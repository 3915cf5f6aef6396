// A strict DER reader (X.690) over the bounded byte reader. Every failure carries the decoder's
// text: "asn1: syntax error: ..." for malformed encodings, "asn1: structure error: ..." for an
// element other than the one the structure asks for.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/result.h"

namespace vx::x509::der {

// Universal tags used here (class universal, number as in X.680).
enum Tag : std::uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kUtf8String = 0x0c,
  kNumericString = 0x12,
  kPrintableString = 0x13,
  kT61String = 0x14,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kVisibleString = 0x1a,
  kUniversalString = 0x1c,
  kBmpString = 0x1e,
  kSequence = 0x30,
  kSet = 0x31,
};

// Identifier octet of a context-specific tag [n] (n < 31), primitive or constructed.
constexpr std::uint8_t contextTag(std::uint8_t n, bool constructed) {
  return static_cast<std::uint8_t>(0x80 | (constructed ? 0x20 : 0x00) | n);
}

// One decoded element: its identifier octet (single-byte tags only), its content and the whole
// encoding (header and content). tag 0 means "absent" (readOptional); DER never yields it.
struct Element {
  std::uint8_t tag = 0;
  ByteView content;
  ByteView encoding;

  bool present() const { return tag != 0; }
};

// Reads one element. Fails with "asn1: syntax error: sequence truncated" when `in` is empty (a
// required element is missing), "asn1: syntax error: data truncated" when the header or the
// content runs past the end, and on non-minimal or indefinite lengths and multi-byte tags.
Result<Element> readElement(Reader& in);

// Reads one element and requires its identifier octet to be `tag` ("asn1: structure error: tags
// don't match (expected ..., found ...)").
Result<Element> readTagged(Reader& in, std::uint8_t tag);

// Reads an element only when `in` is not empty and its next identifier octet is `tag`; returns an
// absent Element (tag 0) otherwise.
Result<Element> readOptional(Reader& in, std::uint8_t tag);

// Fails with "asn1: syntax error: trailing data" when `in` has bytes left.
Status expectEnd(const Reader& in);

// The tag-mismatch failure, naming what was expected (e.g. "SEQUENCE (0x30)") and the
// identifier octet found.
Error tagMismatch(const std::string& expected, std::uint8_t found);

// A readable name of an identifier octet: "INTEGER (0x02)", "[3] constructed (0xa3)".
std::string describeTag(std::uint8_t tag);

// Checks that an INTEGER's content is a minimal two's-complement encoding.
Status checkInteger(ByteView content);

// Sign of a checked INTEGER's content: -1, 0 or 1.
int integerSign(ByteView content);

// Decodes the content of an INTEGER as a signed big-endian number into out; fails on an empty or
// non-minimal encoding, or a value that does not fit.
Status parseInt64(ByteView content, std::int64_t& out);

// Decodes a BOOLEAN's content: exactly one octet, 0x00 or 0xff.
Result<bool> parseBoolean(ByteView content);

struct BitString {
  ByteView bytes;               // the bits, first bit in the high bit of the first byte
  std::uint8_t unusedBits = 0;  // bits of the last byte that are not part of the string
};

// Decodes a BIT STRING's content; the unused bits must be 0 to 7, and zero (X.690 11.2.1).
Result<BitString> parseBitString(ByteView content);

// Renders an OBJECT IDENTIFIER content as dotted text ("1.2.840.113549.1.1.11"); fails when
// malformed.
Result<std::string> oidText(ByteView content);

}  // namespace vx::x509::der
