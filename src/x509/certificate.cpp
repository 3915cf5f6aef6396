#include "x509/certificate.h"

#include "x509/algorithm.h"
#include "x509/der.h"
#include "x509/extensions.h"
#include "x509/name.h"
#include "x509/public_key.h"
#include "x509/time.h"

namespace vx::x509 {

namespace {

// Version  ::=  INTEGER  {  v1(0), v2(1), v3(2)  }, under [0] EXPLICIT, DEFAULT v1.
Status parseVersion(Reader& tbs, Certificate& cert) {
  auto tagged = der::readOptional(tbs, der::contextTag(0, true));
  if (!tagged.ok()) return std::move(tagged).error();
  if (!tagged->present()) return {};
  Reader in(tagged->content);
  auto integer = der::readTagged(in, der::kInteger);
  if (!integer.ok()) return std::move(integer).error();
  VX_TRY(der::expectEnd(in));
  std::int64_t v;
  VX_TRY(der::parseInt64(integer->content, v));
  if (v < 0 || v > 2) return fail("x509: invalid certificate version " + std::to_string(v));
  cert.version = static_cast<int>(v) + 1;
  return {};
}

// Validity ::= SEQUENCE { notBefore Time, notAfter Time }
// Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }
// Elements after notAfter are ignored.
Status parseValidity(Reader& tbs, Certificate& cert) {
  auto validity = der::readTagged(tbs, der::kSequence);
  if (!validity.ok()) return std::move(validity).error();
  Reader in(validity->content);
  for (std::int64_t* out : {&cert.notBefore, &cert.notAfter}) {
    auto element = der::readElement(in);
    if (!element.ok()) return std::move(element).error();
    auto time = decodeTime(element->tag, element->content);
    if (!time.ok()) return std::move(time).error();
    *out = *time;
  }
  return {};
}

// Reads a Name, keeping its encoding and returning its common name.
Result<std::string> readName(Reader& tbs, Bytes& encoding) {
  auto name = der::readTagged(tbs, der::kSequence);
  if (!name.ok()) return std::move(name).error();
  encoding.assign(name->encoding.begin(), name->encoding.end());
  return parseName(name->content);
}

// issuerUniqueID [1] IMPLICIT UniqueIdentifier OPTIONAL,
// subjectUniqueID [2] IMPLICIT UniqueIdentifier OPTIONAL   (UniqueIdentifier ::= BIT STRING)
Status skipUniqueIds(Reader& tbs) {
  for (std::uint8_t n : {1, 2}) {
    auto id = der::readOptional(tbs, der::contextTag(n, false));
    if (!id.ok()) return std::move(id).error();
    if (id->present()) VX_TRY(der::parseBitString(id->content));
  }
  return {};
}

// TBSCertificate  ::=  SEQUENCE  {
//      version         [0]  EXPLICIT Version DEFAULT v1,
//      serialNumber         CertificateSerialNumber,
//      signature            AlgorithmIdentifier,
//      issuer               Name,
//      validity             Validity,
//      subject              Name,
//      subjectPublicKeyInfo SubjectPublicKeyInfo,
//      issuerUniqueID  [1]  IMPLICIT UniqueIdentifier OPTIONAL,
//      subjectUniqueID [2]  IMPLICIT UniqueIdentifier OPTIONAL,
//      extensions      [3]  EXPLICIT Extensions OPTIONAL }
Status parseTbs(ByteView content, Certificate& cert) {
  Reader tbs(content);
  VX_TRY(parseVersion(tbs, cert));
  auto serial = der::readTagged(tbs, der::kInteger);
  if (!serial.ok()) return std::move(serial).error();
  VX_TRY(der::checkInteger(serial->content));
  cert.serial.assign(serial->content.begin(), serial->content.end());
  VX_TRY(readAlgorithm(tbs));
  VX_TRY(readName(tbs, cert.issuer));
  VX_TRY(parseValidity(tbs, cert));
  auto commonName = readName(tbs, cert.subject);
  if (!commonName.ok()) return std::move(commonName).error();
  cert.commonName = std::move(*commonName);
  auto spki = der::readTagged(tbs, der::kSequence);
  if (!spki.ok()) return std::move(spki).error();
  auto key = parsePublicKey(*spki);
  if (!key.ok()) return std::move(key).error();
  cert.key = std::move(*key);
  VX_TRY(skipUniqueIds(tbs));
  auto extensions = der::readOptional(tbs, der::contextTag(3, true));
  if (!extensions.ok()) return std::move(extensions).error();
  if (extensions->present()) VX_TRY(parseExtensions(extensions->content, cert));
  return der::expectEnd(tbs);
}

}  // namespace

// Certificate  ::=  SEQUENCE  {
//      tbsCertificate       TBSCertificate,
//      signatureAlgorithm   AlgorithmIdentifier,
//      signatureValue       BIT STRING  }
Result<Certificate> parseCertificate(ByteView der) {
  Reader in(der);
  auto outer = der::readTagged(in, der::kSequence);
  if (!outer.ok()) return std::move(outer).error();
  VX_TRY(der::expectEnd(in));
  Reader fields(outer->content);
  auto tbs = der::readTagged(fields, der::kSequence);
  if (!tbs.ok()) return std::move(tbs).error();
  auto algorithm = readAlgorithm(fields);
  if (!algorithm.ok()) return std::move(algorithm).error();
  auto signature = der::readTagged(fields, der::kBitString);
  if (!signature.ok()) return std::move(signature).error();
  VX_TRY(der::parseBitString(signature->content));
  VX_TRY(der::expectEnd(fields));

  Certificate cert;
  cert.der.assign(der.begin(), der.end());
  cert.signatureAlgorithm = std::move(algorithm->oid);
  VX_TRY(parseTbs(tbs->content, cert));
  return cert;
}

}  // namespace vx::x509
