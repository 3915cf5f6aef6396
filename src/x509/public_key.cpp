/*
 * Decodes a SubjectPublicKeyInfo into a PublicKey, checking the key against its algorithm.
 * parsePublicKey splits the element into an AlgorithmIdentifier and a BIT STRING and stores the
 * full encoding in `spki`. It then dispatches on the algorithm OID to parseRsa, parseDsa or
 * parseEc. Each of these checks the parameters and the key bits and sets the key type and its
 * fields. An OID matching none of the three returns the key with only `spki` filled. The EC path
 * looks the curve up in kCurves and checks the point with OpenSSL.
 */
#include "x509/public_key.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <array>
#include <memory>
#include <string_view>

#include "x509/algorithm.h"

namespace vx::x509 {

namespace {

constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr std::string_view kDsa = "1.2.840.10040.4.1";
constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";

// Each entry links a curve OID to the Curve value, the OpenSSL NID and the byte length of one
// coordinate.
struct NamedCurve {
  std::string_view oid;
  Curve curve;
  int nid;
  std::size_t coordinateBytes;
};

// For P-521 the coordinate length of 66 comes from 521 bits rounded up to whole bytes.
constexpr std::array<NamedCurve, 4> kCurves{{
    {"1.3.132.0.33", Curve::p224, NID_secp224r1, 28},
    {"1.2.840.10045.3.1.7", Curve::p256, NID_X9_62_prime256v1, 32},
    {"1.3.132.0.34", Curve::p384, NID_secp384r1, 48},
    {"1.3.132.0.35", Curve::p521, NID_secp521r1, 66},
}};

// A checked INTEGER as an unsigned big-endian number without leading zero bytes.
Bytes magnitude(ByteView content) {
  // Leading zero bytes are skipped: content 00 c3 gives c3. This is applied only to values already
  // checked as positive, so the result is never empty.
  std::size_t skip = 0;
  while (skip < content.size() && content[skip] == 0) ++skip;
  return Bytes(content.begin() + skip, content.end());
}

// The next element of `in` as a positive INTEGER; false when it is no well-formed INTEGER,
// `positive` false when it is zero or negative.
bool readPositive(Reader& in, ByteView& out, bool& positive) {
  auto e = der::readTagged(in, der::kInteger);
  // Both the tag and the INTEGER content check must pass; when either fails, the caller reports a
  // malformed key.
  if (!e.ok() || !der::checkInteger(e->content).ok()) return false;
  out = e->content;
  positive = der::integerSign(out) > 0;
  return true;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
Status parseRsa(const AlgorithmIdentifier& alg, const der::BitString& bits, PublicKey& key) {
  const ByteView params = alg.parameters.encoding;
  // The parameters must be absent or exactly a two-byte NULL (tag and zero length); anything else
  // fails.
  if (alg.parameters.present() && !(params.size() == 2 && params[0] == der::kNull)) {
    return fail("x509: RSA key has parameters other than NULL");
  }
  Reader in(bits.bytes);
  auto seq = der::readTagged(in, der::kSequence);
  // There must be no unused bits and one SEQUENCE with no trailing bytes.
  if (bits.unusedBits != 0 || !seq.ok() || !in.empty()) {
    return fail("x509: malformed RSA public key");
  }
  Reader fields(seq->content);
  ByteView modulus, exponent;
  bool modulusPositive, exponentPositive;
  std::int64_t e;
  // Structural faults are reported before sign faults, which are checked once both integers and
  // the end have read.
  if (!readPositive(fields, modulus, modulusPositive) ||
      !readPositive(fields, exponent, exponentPositive) || !fields.empty()) {
    return fail("x509: malformed RSA public key");
  }
  if (!modulusPositive) return fail("x509: RSA modulus is not a positive number");
  if (!exponentPositive) return fail("x509: RSA public exponent is not a positive number");
  // The exponent only has to fit in int64; the parsed `e` is not kept, and the stored form is its
  // magnitude.
  if (!der::parseInt64(exponent, e).ok()) return fail("x509: RSA public exponent too large");
  key.type = KeyType::rsa;
  key.rsaModulus = magnitude(modulus);
  key.rsaExponent = magnitude(exponent);
  return {};
}

// Dss-Parms ::= SEQUENCE { p INTEGER, q INTEGER, g INTEGER }; DSAPublicKey ::= INTEGER
Status parseDsa(const AlgorithmIdentifier& alg, const der::BitString& bits, PublicKey& key) {
  // The parameters must be a SEQUENCE of p, q and g.
  if (alg.parameters.tag != der::kSequence || bits.unusedBits != 0) {
    return fail("x509: malformed DSA public key");
  }
  Reader params(alg.parameters.content);
  Reader in(bits.bytes);
  std::array<ByteView, 4> values;  // p, q, g, y
  std::array<bool, 4> positive;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The first three values come from the parameters; the fourth, y, is a bare INTEGER taken
    // straight from the key bits.
    if (!readPositive(i < 3 ? params : in, values[i], positive[i])) {
      return fail("x509: malformed DSA public key");
    }
  }
  // Both readers must be exhausted, so extra parameters or trailing key bytes fail.
  if (!params.empty() || !in.empty()) return fail("x509: malformed DSA public key");
  for (bool p : positive) {
    if (!p) return fail("x509: DSA key has a zero or negative parameter");
  }
  // Only the type is recorded for DSA; p, q, g and y are checked but not stored.
  key.type = KeyType::dsa;
  return {};
}

// Whether `point` (uncompressed, X9.62 2.3.3) lies on the curve.
bool onCurve(int nid, ByteView point) {
  // The unique_ptr owners free the group and the point on every return path.
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(nid),
                                                            EC_GROUP_free);
  if (!group) return false;
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(group.get()), EC_POINT_free);
  // A null BN_CTX lets OpenSSL use its own. The point must both decode for the group and lie on
  // the curve.
  return p && EC_POINT_oct2point(group.get(), p.get(), point.data(), point.size(), nullptr) == 1 &&
         EC_POINT_is_on_curve(group.get(), p.get(), nullptr) == 1;
}

// ECParameters ::= CHOICE { namedCurve OBJECT IDENTIFIER, ... }  (RFC 5480 2.1.1); the key is
// the uncompressed point 04 || X || Y.
Status parseEc(const AlgorithmIdentifier& alg, const der::BitString& bits, PublicKey& key) {
  // Only the namedCurve choice is accepted; explicit curve parameters fail here.
  if (alg.parameters.tag != der::kOid)
    return fail("x509: ECDSA key parameters are not a named curve");
  auto oid = der::oidText(alg.parameters.content);
  if (!oid.ok()) return std::move(oid).error();
  const NamedCurve* curve = nullptr;
  for (const NamedCurve& c : kCurves) {
    if (c.oid == *oid) curve = &c;
  }
  if (curve == nullptr) return fail("x509: unsupported elliptic curve");
  const ByteView point = bits.bytes;
  // For P-256, 1 + 2 × 32 = 65 bytes are needed, starting with 04; a 33-byte compressed point
  // fails on its length.
  if (bits.unusedBits != 0 || point.size() != 1 + 2 * curve->coordinateBytes || point[0] != 0x04 ||
      !onCurve(curve->nid, point)) {
    return fail("x509: invalid elliptic curve public key");
  }
  key.type = KeyType::ecdsa;
  key.curve = curve->curve;
  key.ecPoint.assign(point.begin(), point.end());
  return {};
}

}  // namespace

// SubjectPublicKeyInfo  ::=  SEQUENCE  {
//      algorithm            AlgorithmIdentifier,
//      subjectPublicKey     BIT STRING  }
Result<PublicKey> parsePublicKey(const der::Element& spki) {
  Reader in(spki.content);
  auto alg = readAlgorithm(in);
  if (!alg.ok()) return std::move(alg).error();
  auto bitString = der::readTagged(in, der::kBitString);
  if (!bitString.ok()) return std::move(bitString).error();
  // Nothing may follow the BIT STRING inside SubjectPublicKeyInfo.
  VX_TRY(der::expectEnd(in));
  auto bits = der::parseBitString(bitString->content);
  if (!bits.ok()) return std::move(bits).error();

  PublicKey key;
  // The stored encoding includes the outer tag and length, not just the content.
  key.spki.assign(spki.encoding.begin(), spki.encoding.end());
  if (alg->oid == kRsaEncryption) {
    VX_TRY(parseRsa(*alg, *bits, key));
  } else if (alg->oid == kDsa) {
    VX_TRY(parseDsa(*alg, *bits, key));
  } else if (alg->oid == kEcPublicKey) {
    VX_TRY(parseEc(*alg, *bits, key));
  }
  return key;
}

}  // namespace vx::x509
