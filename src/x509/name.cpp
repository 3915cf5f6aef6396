#include "x509/name.h"

#include <optional>
#include <string_view>

#include "x509/der.h"
#include "x509/utf8.h"

namespace vx::x509 {

namespace {

constexpr std::string_view kCommonName = "2.5.4.3";

// UTF8String: every byte must belong to a valid sequence.
std::optional<std::string> fromUtf8(ByteView b) {
  const std::string text(b.begin(), b.end());
  for (std::string_view rest = text; !rest.empty();) {
    char32_t c;
    const std::size_t len = decodeUtf8(rest, c);
    if (len == 0) return std::nullopt;
    rest.remove_prefix(len);
  }
  return text;
}

// BMPString (UCS-2) and UniversalString (UCS-4): big-endian code units of `width` bytes.
std::optional<std::string> fromUcs(ByteView b, std::size_t width) {
  if (b.size() % width != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += width) {
    char32_t c = 0;
    for (std::size_t k = 0; k < width; ++k) c = (c << 8) | b[i + k];
    if (!isScalarValue(c)) return std::nullopt;
    appendUtf8(out, c);
  }
  return out;
}

// ASCII-based strings; `printable` limits them to the visible characters and space.
std::optional<std::string> fromAscii(ByteView b, bool printable) {
  for (std::uint8_t c : b) {
    if (c >= 0x80 || (printable && (c < 0x20 || c == 0x7f))) return std::nullopt;
  }
  return std::string(b.begin(), b.end());
}

// T61String, read as ISO 8859-1 as is common practice.
std::string fromLatin1(ByteView b) {
  std::string out;
  for (std::uint8_t c : b) appendUtf8(out, c);
  return out;
}

constexpr std::uint8_t kStringTags[] = {
    der::kUtf8String, der::kPrintableString, der::kNumericString, der::kVisibleString,
    der::kIa5String,  der::kT61String,       der::kBmpString,     der::kUniversalString};

bool isStringTag(std::uint8_t tag) {
  for (std::uint8_t t : kStringTags) {
    if (t == tag) return true;
  }
  return false;
}

// The UTF-8 text of a directory string (RFC 5280 4.1.2.4 DirectoryString and the ASCII string
// types found in practice); nullopt when the bytes are not valid for the type.
std::optional<std::string> decodeString(std::uint8_t tag, ByteView b) {
  switch (tag) {
    case der::kUtf8String:
      return fromUtf8(b);
    case der::kIa5String:
      return fromAscii(b, false);
    case der::kT61String:
      return fromLatin1(b);
    case der::kBmpString:
      return fromUcs(b, 2);
    case der::kUniversalString:
      return fromUcs(b, 4);
    default:  // PrintableString, NumericString, VisibleString
      return fromAscii(b, true);
  }
}

// AttributeTypeAndValue ::= SEQUENCE { type AttributeType, value AttributeValue }
Status readAttribute(Reader& rdn, std::string& commonName) {
  auto atv = der::readTagged(rdn, der::kSequence);
  if (!atv.ok()) return std::move(atv).error();
  Reader fields(atv->content);
  auto type = der::readTagged(fields, der::kOid);
  if (!type.ok()) return std::move(type).error();
  auto oid = der::oidText(type->content);
  if (!oid.ok()) return std::move(oid).error();
  auto value = der::readElement(fields);
  if (!value.ok()) return std::move(value).error();
  VX_TRY(der::expectEnd(fields));
  if (*oid != kCommonName || !isStringTag(value->tag)) return {};
  auto text = decodeString(value->tag, value->content);
  if (!text) return fail("asn1: syntax error: invalid " + der::describeTag(value->tag));
  commonName = std::move(*text);
  return {};
}

}  // namespace

// Name ::= CHOICE { rdnSequence  RDNSequence }
// RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
Result<std::string> parseName(ByteView content) {
  std::string commonName;
  Reader rdns(content);
  while (!rdns.empty()) {
    auto set = der::readTagged(rdns, der::kSet);
    if (!set.ok()) return std::move(set).error();
    Reader rdn(set->content);
    while (!rdn.empty()) VX_TRY(readAttribute(rdn, commonName));
  }
  return commonName;
}

}  // namespace vx::x509
