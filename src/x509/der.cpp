/*
 * Strict DER decoding for the x509 parser: readLength and readElement walk one tag-length-content
 * element at a time over a Reader, and readTagged, readOptional and expectEnd build required,
 * optional and closing checks on top of them. The content helpers (checkInteger, parseInt64,
 * parseBoolean, parseBitString, oidText) each check one primitive's content after the caller has
 * taken it from an Element. Every failure goes through syntaxError or structureError, so the text
 * always starts with one of the two "asn1:" prefixes. describeTag and kTagNames only shape the
 * text of tag-mismatch failures.
 */
#include "x509/der.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace vx::x509::der {

namespace {

Error syntaxError(std::string_view detail) {
  return fail("asn1: syntax error: " + std::string(detail));
}

Error structureError(std::string_view detail) {
  return fail("asn1: structure error: " + std::string(detail));
}

// Eight bytes hold the four characters of "0x" plus two lowercase hex digits and the terminating
// nul.
std::string hexByte(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

struct TagName {
  std::uint8_t tag;
  std::string_view name;
};

// describeTag searches this table first; any tag not listed falls back to the class, number and
// form rendering.
constexpr std::array<TagName, 19> kTagNames{{
    {kBoolean, "BOOLEAN"},
    {kInteger, "INTEGER"},
    {kBitString, "BIT STRING"},
    {kOctetString, "OCTET STRING"},
    {kNull, "NULL"},
    {kOid, "OBJECT IDENTIFIER"},
    {0x0a, "ENUMERATED"},
    {kUtf8String, "UTF8String"},
    {kNumericString, "NumericString"},
    {kPrintableString, "PrintableString"},
    {kT61String, "T61String"},
    {kIa5String, "IA5String"},
    {kUtcTime, "UTCTime"},
    {kGeneralizedTime, "GeneralizedTime"},
    {kVisibleString, "VisibleString"},
    {kUniversalString, "UniversalString"},
    {kBmpString, "BMPString"},
    {kSequence, "SEQUENCE"},
    {kSet, "SET"},
}};

// X.690 8.1.3: the length octets, in their definite form only (10.1), minimally encoded (10.1,
// 8.1.3.4).
Result<std::size_t> readLength(Reader& in) {
  std::uint8_t first;
  if (!in.u8(first)) return syntaxError("data truncated");
  if (first < 0x80) return std::size_t{first};
  if (first == 0x80) return syntaxError("indefinite length found (not DER)");
  if (first == 0xff) return syntaxError("reserved length octet 0xff");
  // Long form: the low seven bits count the length octets; at most four are allowed, so the value
  // stays within 32 bits.
  const std::size_t count = first & 0x7f;
  if (count > 4) return structureError("length too large");
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b;
    if (!in.u8(b)) return syntaxError("data truncated");
    if (i == 0 && b == 0) return syntaxError("superfluous leading zeros in length (not DER)");
    length = (length << 8) | b;
  }
  // A length below 128 must use the short form; for example 0x81 0x7f is refused, while 0x82 0x01
  // 0x00 gives 256.
  if (length < 0x80) return syntaxError("non-minimal length (not DER)");
  return length;
}

}  // namespace

Result<Element> readElement(Reader& in) {
  if (in.empty()) return syntaxError("sequence truncated");
  // The view is taken before the header is read so that the encoding can later be cut to exactly
  // the bytes consumed.
  const ByteView start = in.rest();
  std::uint8_t tag;
  if (!in.u8(tag)) return syntaxError("data truncated");
  // Low five bits all set mark the high-tag-number form, which would need more identifier octets.
  if ((tag & 0x1f) == 0x1f) return structureError("multi-byte tags are not supported");
  // Refusing tag 0 also keeps Element's tag 0 free to mean an absent optional element.
  if (tag == 0) return syntaxError("unexpected end-of-contents octets (not DER)");
  auto length = readLength(in);
  if (!length.ok()) return std::move(length).error();
  Element e;
  e.tag = tag;
  if (!in.bytes(*length, e.content)) return syntaxError("data truncated");
  e.encoding = start.first(start.size() - in.remaining());
  return e;
}

Result<Element> readTagged(Reader& in, std::uint8_t tag) {
  auto e = readElement(in);
  if (!e.ok()) return e;
  if (e->tag != tag) return tagMismatch(describeTag(tag), e->tag);
  return e;
}

Result<Element> readOptional(Reader& in, std::uint8_t tag) {
  // Only the first identifier octet is compared; once it matches, the element is read fully and
  // its errors are returned.
  if (in.empty() || in.rest()[0] != tag) return Element{};
  return readElement(in);
}

Status expectEnd(const Reader& in) {
  if (!in.empty()) return syntaxError("trailing data");
  return {};
}

Error tagMismatch(const std::string& expected, std::uint8_t found) {
  return structureError("tags don't match (expected " + expected + ", found " + describeTag(found) +
                        ")");
}

std::string describeTag(std::uint8_t tag) {
  for (const TagName& t : kTagNames) {
    if (t.tag == tag) return std::string(t.name) + " (" + hexByte(tag) + ")";
  }
  // Indexed by the top two class bits; context-specific has no prefix, so 0xa3 gives "[3]
  // constructed (0xa3)".
  static constexpr std::array<std::string_view, 4> kClasses{"universal ", "application ", "",
                                                            "private "};
  const std::string number = "[" + std::to_string(tag & 0x1f) + "]";
  const std::string_view form = (tag & 0x20) ? " constructed" : " primitive";
  return std::string(kClasses[tag >> 6]) + number + std::string(form) + " (" + hexByte(tag) + ")";
}

// X.690 8.3.2: the first nine bits of an INTEGER are never all zero or all one.
Status checkInteger(ByteView content) {
  if (content.empty()) return syntaxError("empty INTEGER");
  // For example 00 7f and ff 80 are refused, while 00 80 (128) and ff 7f (-129) are accepted.
  if (content.size() > 1 && ((content[0] == 0x00 && !(content[1] & 0x80)) ||
                             (content[0] == 0xff && (content[1] & 0x80)))) {
    return syntaxError("INTEGER not minimally encoded");
  }
  return {};
}

int integerSign(ByteView content) {
  if (content.empty()) return 0;
  if (content[0] & 0x80) return -1;
  for (std::uint8_t b : content) {
    if (b != 0) return 1;
  }
  return 0;
}

Status parseInt64(ByteView content, std::int64_t& out) {
  VX_TRY(checkInteger(content));
  if (content.size() > 8) return structureError("INTEGER too large");
  // Starting from all ones sign-extends negatives: ff 7f shifts in to ...ff7f, which is -129.
  std::uint64_t v = (content[0] & 0x80) ? ~std::uint64_t{0} : 0;
  for (std::uint8_t b : content) v = (v << 8) | b;
  out = static_cast<std::int64_t>(v);
  return {};
}

Result<bool> parseBoolean(ByteView content) {
  if (content.size() != 1 || (content[0] != 0x00 && content[0] != 0xff)) {
    return syntaxError("invalid BOOLEAN");
  }
  return content[0] == 0xff;
}

Result<BitString> parseBitString(ByteView content) {
  if (content.empty()) return syntaxError("zero length BIT STRING");
  BitString bits;
  bits.unusedBits = content[0];
  bits.bytes = content.subspan(1);
  // The mask covers the unused low bits, e.g. unusedBits 3 gives 0x07; the &7 keeps the shift in
  // range until the >7 check.
  const std::uint8_t padding = static_cast<std::uint8_t>((1u << (bits.unusedBits & 7)) - 1);
  if (bits.unusedBits > 7 || (bits.bytes.empty() && bits.unusedBits != 0) ||
      (!bits.bytes.empty() && (bits.bytes.back() & padding) != 0)) {
    return syntaxError("invalid padding bits in BIT STRING");
  }
  return bits;
}

// X.690 8.19: subidentifiers in base 128, the high bit marking continuation, no leading 0x80;
// the first one packs the first two arcs as 40 * X + Y.
Result<std::string> oidText(ByteView content) {
  if (content.empty()) return syntaxError("empty OBJECT IDENTIFIER");
  if (content.back() & 0x80) return syntaxError("truncated OBJECT IDENTIFIER");
  std::string text;
  std::uint64_t arc = 0;
  bool first = true;
  bool startOfArc = true;
  for (std::uint8_t b : content) {
    if (startOfArc && b == 0x80) return syntaxError("non-minimal OBJECT IDENTIFIER arc");
    // Checked before shifting so that seven more bits cannot push the arc past 64 bits.
    if (arc > (~std::uint64_t{0} >> 7)) return structureError("OBJECT IDENTIFIER arc too large");
    arc = (arc << 7) | (b & 0x7f);
    startOfArc = !(b & 0x80);
    if (!startOfArc) continue;
    if (first) {
      // The first subidentifier packs two arcs: 42 gives "1.2", and 80 or more always goes to top
      // arc 2 with the rest as Y.
      const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
      text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      text += "." + std::to_string(arc);
    }
    arc = 0;
  }
  return text;
}

}  // namespace vx::x509::der
