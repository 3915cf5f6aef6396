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
  kPrintableString = 0x13,
  kT61String = 0x14,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kBmpString = 0x1e,
  kSequence = 0x30,
  kSet = 0x31,
};

// One decoded element: its identifier octet (single-byte tags only), its content and the whole
// encoding (header and content).
struct Element {
  std::uint8_t tag = 0;
  ByteView content;
  ByteView encoding;
};

// Reads one element. Fails on a truncated header or content ("asn1: syntax error: data
// truncated"), a non-minimal or indefinite length, and multi-byte tags.
Result<Element> readElement(Reader& in);

// Reads one element and requires its identifier octet to be `tag` ("asn1: structure error: tags
// don't match ...").
Result<Element> readTagged(Reader& in, std::uint8_t tag);

// Reads an element only when the next identifier octet is `tag`; returns an empty optional-like
// Element (tag 0) when it is not.
Result<Element> readOptional(Reader& in, std::uint8_t tag);

// Decodes the content of an INTEGER as a signed big-endian number into out; fails on an empty or
// non-minimal encoding, or a value that does not fit.
Status parseInt64(ByteView content, std::int64_t& out);

// Checks that an INTEGER's content is a minimal two's-complement encoding.
Status checkInteger(ByteView content);

// Renders an OBJECT IDENTIFIER content as dotted text ("1.2.840.113549.1.1.11"); fails when
// malformed.
Result<std::string> oidText(ByteView content);

}  // namespace vx::x509::der
