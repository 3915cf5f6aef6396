/*
 * Decodes a certificate's extensions list and fills `cert` with the four extensions it knows.
 * parseExtensions reads each Extension SEQUENCE: its OID as dotted text, an optional critical
 * BOOLEAN and the OCTET STRING value. It rejects a repeated OID through a set shared across the
 * whole list, then hands the value to parseKnown. parseKnown dispatches by OID to one of four
 * parsers, each of which sets its has-flag and data fields on `cert`. Any failure stops the walk
 * at once, so `cert` may keep fields set by extensions read before the failure.
 */
#include "x509/extensions.h"

#include <climits>
#include <set>
#include <string>
#include <string_view>

#include "x509/der.h"

namespace vx::x509 {

namespace {

constexpr std::string_view kSubjectAltName = "2.5.29.17";
constexpr std::string_view kExtKeyUsage = "2.5.29.37";
constexpr std::string_view kBasicConstraints = "2.5.29.19";
constexpr std::string_view kKeyUsage = "2.5.29.15";

// Both are full tag bytes, context-specific and primitive, so they can be compared directly with
// an element's tag.
constexpr std::uint8_t kDnsName = der::contextTag(2, false);
constexpr std::uint8_t kIpAddress = der::contextTag(7, false);

// The extension value holds exactly one element of type `tag`.
Result<der::Element> readValue(ByteView value, std::uint8_t tag) {
  Reader in(value);
  auto e = der::readTagged(in, tag);
  if (!e.ok()) return e;
  // A value with bytes left after its single element is rejected, so the OCTET STRING must wrap
  // exactly one element.
  if (!in.empty()) return fail("x509: trailing data after X.509 extension");
  return e;
}

// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName, of which dNSName [2] IA5String and
// iPAddress [7] OCTET STRING are kept; the other choices are skipped.
Status parseSubjectAltName(ByteView value, Certificate& cert) {
  auto seq = readValue(value, der::kSequence);
  if (!seq.ok()) return std::move(seq).error();
  // This is set as soon as the outer SEQUENCE reads, so a name list holding only other GeneralName
  // kinds still counts as present.
  cert.hasSubjectAltName = true;
  Reader names(seq->content);
  while (!names.empty()) {
    auto name = der::readElement(names);
    if (!name.ok()) return std::move(name).error();
    // The top two bits must be 10 (context-specific): 0x82 passes, and a universal 0x16 fails;
    // constructed choices such as 0xa0 pass and are skipped below.
    if ((name->tag & 0xc0) != 0x80) {
      return fail("x509: subject alternative name holds " + der::describeTag(name->tag) +
                  ", not a GeneralName");
    }
    if (name->tag == kDnsName) {
      for (std::uint8_t c : name->content) {
        // This is the only check on the name: each byte must be below 0x80, and the text is stored
        // as given.
        if (c >= 0x80) return fail("x509: SAN dNSName is not a valid IA5String");
      }
      cert.dnsNames.emplace_back(name->content.begin(), name->content.end());
    } else if (name->tag == kIpAddress) {
      // The check accepts 4 bytes (IPv4) or 16 bytes (IPv6); any other length, for example a
      // 5-byte value, fails.
      if (name->content.size() != 4 && name->content.size() != 16) {
        return fail("x509: cannot parse IP address of length " +
                    std::to_string(name->content.size()));
      }
      cert.ipAddresses.emplace_back(name->content.begin(), name->content.end());
    }
  }
  return {};
}

// ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId  (OBJECT IDENTIFIER)
Status parseExtKeyUsage(ByteView value, Certificate& cert) {
  auto seq = readValue(value, der::kSequence);
  if (!seq.ok()) return std::move(seq).error();
  cert.hasExtKeyUsage = true;
  Reader purposes(seq->content);
  while (!purposes.empty()) {
    auto oid = der::readTagged(purposes, der::kOid);
    if (!oid.ok()) return std::move(oid).error();
    // Each purpose is kept as dotted OID text in the order it appears.
    auto text = der::oidText(oid->content);
    if (!text.ok()) return std::move(text).error();
    cert.extKeyUsage.push_back(std::move(*text));
  }
  return {};
}

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
//                                 pathLenConstraint INTEGER (0..MAX) OPTIONAL }
Status parseBasicConstraints(ByteView value, Certificate& cert) {
  auto seq = readValue(value, der::kSequence);
  if (!seq.ok()) return std::move(seq).error();
  Reader fields(seq->content);
  // When the next tag is not BOOLEAN, the field counts as absent and isCA is left as it was.
  auto ca = der::readOptional(fields, der::kBoolean);
  if (!ca.ok()) return std::move(ca).error();
  if (ca->present()) {
    auto flag = der::parseBoolean(ca->content);
    if (!flag.ok()) return std::move(flag).error();
    cert.isCA = *flag;
  }
  auto pathLen = der::readOptional(fields, der::kInteger);
  if (!pathLen.ok()) return std::move(pathLen).error();
  if (pathLen->present()) {
    std::int64_t n;
    VX_TRY(der::parseInt64(pathLen->content, n));
    // The range keeps the cast to int exact: 5 is stored, while -1 or 2147483648 fails.
    if (n < 0 || n > INT_MAX) return fail("x509: invalid basic constraints path length");
    cert.maxPathLen = static_cast<int>(n);
  }
  VX_TRY(der::expectEnd(fields));
  // The flag is set only once both fields and the end check have passed.
  cert.hasBasicConstraints = true;
  return {};
}

// KeyUsage ::= BIT STRING; bit 0 (digitalSignature) is the first bit of the string.
Status parseKeyUsage(ByteView value, Certificate& cert) {
  auto element = readValue(value, der::kBitString);
  if (!element.ok()) return std::move(element).error();
  auto bits = der::parseBitString(element->content);
  if (!bits.ok()) return std::move(bits).error();
  cert.hasKeyUsage = true;
  // Only the first two bytes are read. Bit k of the string goes to mask bit k: a first byte of
  // 0xa0 sets bits 0 and 2, giving keyUsage |= 5. The bits are OR-ed into any value already
  // present.
  for (std::size_t i = 0; i < bits->bytes.size() && i < 2; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      if (bits->bytes[i] & (0x80 >> bit))
        cert.keyUsage |= static_cast<std::uint16_t>(1u << (8 * i + bit));
    }
  }
  return {};
}

// An unrecognised OID succeeds without touching its value, which is how other extensions are
// skipped.
Status parseKnown(std::string_view oid, ByteView value, Certificate& cert) {
  if (oid == kSubjectAltName) return parseSubjectAltName(value, cert);
  if (oid == kExtKeyUsage) return parseExtKeyUsage(value, cert);
  if (oid == kBasicConstraints) return parseBasicConstraints(value, cert);
  if (oid == kKeyUsage) return parseKeyUsage(value, cert);
  return {};
}

}  // namespace

// Extensions  ::=  SEQUENCE SIZE (1..MAX) OF Extension
// Extension  ::=  SEQUENCE  {
//      extnID      OBJECT IDENTIFIER,
//      critical    BOOLEAN DEFAULT FALSE,
//      extnValue   OCTET STRING  }
Status parseExtensions(ByteView content, Certificate& cert) {
  Reader outer(content);
  auto seq = der::readTagged(outer, der::kSequence);
  if (!seq.ok()) return std::move(seq).error();
  // The content must hold exactly one SEQUENCE and nothing after it.
  VX_TRY(der::expectEnd(outer));
  std::set<std::string> seen;
  Reader list(seq->content);
  while (!list.empty()) {
    auto ext = der::readTagged(list, der::kSequence);
    if (!ext.ok()) return std::move(ext).error();
    Reader fields(ext->content);
    auto id = der::readTagged(fields, der::kOid);
    if (!id.ok()) return std::move(id).error();
    auto oid = der::oidText(id->content);
    if (!oid.ok()) return std::move(oid).error();
    auto critical = der::readOptional(fields, der::kBoolean);
    if (!critical.ok()) return std::move(critical).error();
    // The flag is decoded only to check its encoding; its value is not kept.
    if (critical->present()) VX_TRY(der::parseBoolean(critical->content));
    auto value = der::readTagged(fields, der::kOctetString);
    if (!value.ok()) return std::move(value).error();
    VX_TRY(der::expectEnd(fields));
    // RFC 5280 4.2: a certificate MUST NOT include more than one instance of an extension.
    if (!seen.insert(*oid).second) {
      return fail("x509: certificate contains duplicate extension with OID " + *oid);
    }
    // This runs only after the duplicate check, so each OID reaches its parser once.
    VX_TRY(parseKnown(*oid, value->content, cert));
  }
  return {};
}

}  // namespace vx::x509
