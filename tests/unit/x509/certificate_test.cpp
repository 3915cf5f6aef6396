/*
 * Tests parseCertificate in three ways: on real DER leaves and a root read from the test data
 * directory, on certificates built part by part with the fixture builder so that one part at a
 * time is malformed, and on truncated, damaged or non-certificate input. Each failing case pins
 * the exact error text, whose prefix (asn1:, x509: or parsing time) shows which layer refused it.
 * Passing cases check the decoded fields: version, serial, names, validity times, key type, curve
 * and point, and the extension flags and lists.
 */
#include "x509/certificate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "der_builder.h"

namespace vx::x509 {
namespace {

using namespace fixture;

// Reads a whole file from the parse fixtures under VX_TEST_DATA in binary mode; a file that cannot
// be opened yields empty bytes, which parseCertificate refuses as a truncated sequence.
Bytes readFixture(const std::string& name) {
  std::ifstream in(std::string(VX_TEST_DATA) + "/x509/parse/" + name, std::ios::binary);
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void, and this one returns Bytes.
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the text two characters at a time; the i + 1 bound drops a lone final character, so "0a1"
// gives {0x0a} and a trailing newline after an even count of digits is ignored.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

const std::int64_t kJan2024 = 1704067200;  // 2024-01-01 00:00:00
const std::int64_t kEnd2049 = 2524607999;  // 2049-12-31 23:59:59
const std::int64_t kJan2050 = 2524608000;  // 2050-01-01 00:00:00
// Extended key usage OIDs that the fixture leaves list, in this order.
const std::string kServerAuth = "1.3.6.1.5.5.7.3.1";
const std::string kClientAuth = "1.3.6.1.5.5.7.3.2";

// Expectations that differ from leaf to leaf; every other field is checked against values shared
// by all leaves.
struct FixtureCase {
  const char* file;
  KeyType type;
  Curve curve;
  // Length of the uncompressed EC point, 1 + 2 × coordinate bytes (P-256: 1 + 2·32 = 65); 0 for
  // keys with no EC point.
  std::size_t pointSize;
  std::string commonName;
  std::int64_t notAfter;
};

// Leaves made by `openssl ca` (make_fixtures.sh), each with the same extensions and a different
// subject key, all issued by root.der.
TEST(ParseCertificate, ReadsTheFieldsOfRealLeaves) {
  // Only the P-256 leaf ends at kJan2050. The ed25519 leaf parses with KeyType::none, so an
  // unrecognised key algorithm still yields a certificate.
  const FixtureCase cases[] = {
      {"rsa.der", KeyType::rsa, Curve::none, 0, "example.com", kEnd2049},
      {"p224.der", KeyType::ecdsa, Curve::p224, 57, "p224.example", kEnd2049},
      {"p256.der", KeyType::ecdsa, Curve::p256, 65, "p256.example", kJan2050},
      {"p384.der", KeyType::ecdsa, Curve::p384, 97, "p384.example", kEnd2049},
      {"p521.der", KeyType::ecdsa, Curve::p521, 133, "p521.example", kEnd2049},
      {"dsa.der", KeyType::dsa, Curve::none, 0, "dsa.example", kEnd2049},
      {"ed25519.der", KeyType::none, Curve::none, 0, "ed25519.example", kEnd2049},
  };
  // The root is parsed first so that each leaf's issuer can be compared with its subject.
  const auto root = parseCertificate(readFixture("root.der"));
  ASSERT_TRUE(root.ok()) << root.error().text;
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes der = readFixture(c.file);
    const auto cert = parseCertificate(der);
    ASSERT_TRUE(cert.ok()) << cert.error().text;
    // der must hold exactly the input bytes.
    EXPECT_EQ(cert->der, der);
    EXPECT_EQ(cert->version, 3);
    // The signature algorithm is reported as dotted OID text, not mapped to a name.
    EXPECT_EQ(cert->signatureAlgorithm, "1.2.840.113549.1.1.11");
    EXPECT_EQ(cert->issuer, root->subject);
    EXPECT_EQ(cert->commonName, c.commonName);
    EXPECT_EQ(cert->notBefore, kJan2024);
    EXPECT_EQ(cert->notAfter, c.notAfter);
    EXPECT_EQ(cert->key.type, c.type);
    EXPECT_EQ(cert->key.curve, c.curve);
    EXPECT_EQ(cert->key.ecPoint.size(), c.pointSize);
    // spki is filled for every key type, including KeyType::none.
    EXPECT_FALSE(cert->key.spki.empty());
    EXPECT_TRUE(cert->hasSubjectAltName);
    EXPECT_EQ(cert->dnsNames, (std::vector<std::string>{"example.com", "www.example.com"}));
    EXPECT_EQ(cert->ipAddresses,
              (std::vector<Bytes>{{192, 0, 2, 1},
                                  {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
    EXPECT_TRUE(cert->hasExtKeyUsage);
    EXPECT_EQ(cert->extKeyUsage, (std::vector<std::string>{kServerAuth, kClientAuth}));
    EXPECT_TRUE(cert->hasBasicConstraints);
    EXPECT_FALSE(cert->isCA);
    // -1 is what the parser reports when basic constraints carry no path length.
    EXPECT_EQ(cert->maxPathLen, -1);
    EXPECT_TRUE(cert->hasKeyUsage);
    EXPECT_EQ(cert->keyUsage, 0x0005);  // digitalSignature, keyEncipherment
  }
}

TEST(ParseCertificate, ReadsTheRsaKeyAndTheRoot) {
  const auto leaf = parseCertificate(readFixture("rsa.der"));
  ASSERT_TRUE(leaf.ok()) << leaf.error().text;
  std::string modulusHex;
  {
    // rsa.modulus holds the modulus as hex text; fromHex converts it for a byte-for-byte
    // comparison.
    const Bytes file = readFixture("rsa.modulus");
    modulusHex.assign(file.begin(), file.end());
  }
  EXPECT_EQ(leaf->key.rsaModulus, fromHex(modulusHex));
  // 256 bytes with no sign byte: like the 64-byte builder modulus below, rsaModulus drops the
  // leading zero.
  EXPECT_EQ(leaf->key.rsaModulus.size(), 256u);
  EXPECT_EQ(leaf->key.rsaExponent, (Bytes{0x01, 0x00, 0x01}));
  // The serial is kept as the INTEGER's content bytes, not converted to a number.
  EXPECT_EQ(leaf->serial, (Bytes{0x10, 0x02}));

  const auto root = parseCertificate(readFixture("root.der"));
  ASSERT_TRUE(root.ok()) << root.error().text;
  EXPECT_EQ(root->serial, (Bytes{0x10, 0x01}));
  EXPECT_EQ(root->commonName, "Parse Test Root");
  // The root is self-issued, so its issuer and subject bytes match.
  EXPECT_EQ(root->issuer, root->subject);
  EXPECT_EQ(root->key.type, KeyType::rsa);
  EXPECT_TRUE(root->hasBasicConstraints);
  EXPECT_TRUE(root->isCA);
  // A root that carries a path length constraint reports its value, unlike the -1 of the leaves.
  EXPECT_EQ(root->maxPathLen, 2);
  EXPECT_EQ(root->keyUsage, 0x0060);  // keyCertSign, cRLSign
  EXPECT_FALSE(root->hasSubjectAltName);
  EXPECT_FALSE(root->hasExtKeyUsage);
}

// A named curve outside P-224 to P-521 makes the whole parse fail, unlike an unknown key
// algorithm, which parses with KeyType::none.
TEST(ParseCertificate, RefusesEcdsaKeysOnOtherCurves) {
  for (const char* file : {"secp256k1.der", "brainpool.der"}) {
    const auto cert = parseCertificate(readFixture(file));
    ASSERT_FALSE(cert.ok()) << file;
    EXPECT_EQ(cert.error().text, "x509: unsupported elliptic curve") << file;
  }
}

TEST(ParseCertificate, RefusesBytesAfterTheCertificate) {
  // Any bytes after the outer SEQUENCE, from one zero byte to a whole second certificate, fail
  // with trailing data.
  for (const Bytes& extra : {Bytes{0x00}, Bytes{0x05, 0x00}, readFixture("root.der")}) {
    Bytes der = readFixture("rsa.der");
    der.insert(der.end(), extra.begin(), extra.end());
    const auto cert = parseCertificate(der);
    ASSERT_FALSE(cert.ok());
    EXPECT_EQ(cert.error().text, "asn1: syntax error: trailing data");
  }
}

TEST(ParseCertificate, EveryTruncationFailsWithADerText) {
  for (const char* file : {"rsa.der", "p256.der"}) {
    const Bytes der = readFixture(file);
    // Every proper prefix, from zero bytes to one short of the whole, must fail; only the empty
    // one reports a truncated sequence, and every longer prefix reports data truncated.
    for (std::size_t n = 0; n < der.size(); ++n) {
      // first(n) gives a view of the first n bytes without copying the fixture.
      const auto cert = parseCertificate(ByteView(der).first(n));
      ASSERT_FALSE(cert.ok()) << file << " " << n;
      EXPECT_EQ(cert.error().text, n == 0 ? "asn1: syntax error: sequence truncated"
                                          : "asn1: syntax error: data truncated")
          << file << " " << n;
    }
  }
}

// Damage anywhere must give a failure or a certificate, never a crash (run under ASan/UBSan).
TEST(ParseCertificate, SurvivesEveryDamagedByte) {
  const Bytes der = readFixture("rsa.der");
  for (std::size_t i = 0; i < der.size(); ++i) {
    // The masks flip the lowest bit, the highest bit or all bits of byte i; a parse that still
    // succeeds is also accepted.
    for (std::uint8_t mask : {0x01, 0x80, 0xff}) {
      Bytes damaged = der;
      damaged[i] ^= mask;
      const auto cert = parseCertificate(damaged);
      if (!cert.ok()) {
        const std::string& t = cert.error().text;
        // rfind at position 0 is a prefix test: the error must come from the DER reader, the X.509
        // layer or time parsing.
        EXPECT_TRUE(t.rfind("asn1: ", 0) == 0 || t.rfind("x509: ", 0) == 0 ||
                    t.rfind("parsing time ", 0) == 0)
            << i << ": " << t;
      }
    }
  }
}

// One builder scenario: change edits a fresh default CertBuilder, then the parse must either
// succeed (error empty) and pass check, or fail with exactly error.
struct BuiltCase {
  const char* name;
  std::function<void(CertBuilder&)> change;
  std::string error;                                // "" when the certificate parses
  std::function<void(const Certificate&)> check{};  // run when it parses
};

// Common prefix of tag-mismatch errors; cases append the expected and the found tag.
const std::string kMismatch = "asn1: structure error: tags don't match ";

const BuiltCase kBuiltCases[] = {
    // The frame and its fields.
    {"the base certificate", [](CertBuilder&) {}, "",
     [](const Certificate& c) {
       // The explicit field holds INTEGER 2, reported as version 3; likewise INTEGER 1 gives 2,
       // and INTEGER 3 is refused as "version 3".
       EXPECT_EQ(c.version, 3);
       EXPECT_EQ(c.commonName, "test.example");
       EXPECT_EQ(c.notBefore, kJan2024);
       // notAfter comes from the default GeneralizedTime and notBefore from a UTCTime, so both
       // time forms are read.
       EXPECT_EQ(c.notAfter, kJan2050);
       // 64, not 65: the zero byte that testModulus puts ahead of the high bit is not kept in
       // rsaModulus.
       EXPECT_EQ(c.key.rsaModulus.size(), 64u);
       EXPECT_TRUE(c.hasBasicConstraints);
     }},
    {"v1 has no version field", [](CertBuilder& b) { b.version.clear(), b.extensions.clear(); }, "",
     [](const Certificate& c) { EXPECT_EQ(c.version, 1); }},
    {"explicit v2", [](CertBuilder& b) { b.version = tlv(0xa0, integer({0x01})); }, "",
     [](const Certificate& c) { EXPECT_EQ(c.version, 2); }},
    {"version 4", [](CertBuilder& b) { b.version = tlv(0xa0, integer({0x03})); },
     "x509: invalid certificate version 3"},
    {"version not an INTEGER", [](CertBuilder& b) { b.version = tlv(0xa0, tlv(0x04, {0x02})); },
     kMismatch + "(expected INTEGER (0x02), found OCTET STRING (0x04))"},
    {"negative serial",
     [](CertBuilder& b) {
       // A negative serial is accepted and returned as its two's-complement content bytes.
       b.serial = integer({0xff, 0x01});
     },
     "",
     [](const Certificate& c) {
       EXPECT_EQ(c.serial, (Bytes{0xff, 0x01}));
     }},
    {"non-minimal serial",
     [](CertBuilder& b) {
       // A leading 0x00 before a byte below 0x80 is redundant in DER, so this serial is refused.
       b.serial = integer({0x00, 0x01});
     },
     "asn1: syntax error: INTEGER not minimally encoded"},
    {"serial as OCTET STRING", [](CertBuilder& b) { b.serial = tlv(0x04, {0x01}); },
     kMismatch + "(expected INTEGER (0x02), found OCTET STRING (0x04))"},
    {"TBSCertificate ends after the issuer",
     [](CertBuilder& b) {
       // Clearing these leaves the TBSCertificate ending right after the issuer, so the read of
       // validity finds no element.
       b.validity.clear(), b.subject.clear(), b.key.clear(), b.extensions.clear();
     },
     "asn1: syntax error: sequence truncated"},
    {"element after the extensions", [](CertBuilder& b) { b.afterExtensions = null(); },
     "asn1: syntax error: trailing data"},
    {"element after the signature", [](CertBuilder& b) { b.afterSignature = null(); },
     "asn1: syntax error: trailing data"},
    {"signature with bad padding", [](CertBuilder& b) { b.signatureValue = bitString({0x01}, 1); },
     "asn1: syntax error: invalid padding bits in BIT STRING"},
    {"outer algorithm recorded",
     [](CertBuilder& b) { b.outerAlgorithm = algorithm("1.2.840.10045.4.3.2", {}); }, "",
     [](const Certificate& c) { EXPECT_EQ(c.signatureAlgorithm, "1.2.840.10045.4.3.2"); }},
    {"algorithm with two parameters",
     [](CertBuilder& b) {
       // An AlgorithmIdentifier holds an OID and at most one parameter; the second NULL is
       // trailing data inside it.
       b.signature = seq({oid("1.2.840.113549.1.1.11"), null(), null()});
     },
     "asn1: syntax error: trailing data"},
    {"issuer and subject unique IDs",
     [](CertBuilder& b) {
       // The first content byte of each BIT STRING counts unused bits: 0x00 for none, and 0x04
       // with 0xf0 leaves four zero bits, so both IDs are accepted and then ignored.
       b.uniqueIds = cat({tlv(0x81, {0x00, 0xaa}), tlv(0x82, {0x04, 0xf0})});
     },
     "", [](const Certificate& c) { EXPECT_TRUE(c.hasBasicConstraints); }},
    {"unique ID with bad padding",
     [](CertBuilder& b) {
       // Four unused bits are declared, but they are set to 1 in 0xff, which DER forbids.
       b.uniqueIds = tlv(0x81, {0x04, 0xff});
     },
     "asn1: syntax error: invalid padding bits in BIT STRING"},

    // Validity.
    {"validity with one time",
     [](CertBuilder& b) { b.validity = seq({tlv(0x17, text("240101000000Z"))}); },
     "asn1: syntax error: sequence truncated"},
    {"validity with a third element",
     [](CertBuilder& b) {
       // Elements after notAfter, even a lone 0xff byte, are ignored inside validity, unlike extra
       // elements elsewhere, which are refused as trailing data.
       b.validity = seq({tlv(0x17, text("240101000000Z")), tlv(0x17, text("491231235959Z")),
                         tlv(0x17, text("bad")), Bytes{0xff}});
     },
     "", [](const Certificate& c) { EXPECT_EQ(c.notAfter, kEnd2049); }},
    {"time runs past the validity",
     [](CertBuilder& b) {
       // The second UTCTime declares 13 content bytes (0x0d) but supplies only 2.
       b.validity = seq({tlv(0x17, text("240101000000Z")), Bytes{0x17, 0x0d, '4', '9'}});
     },
     "asn1: syntax error: data truncated"},
    {"notBefore as OCTET STRING",
     [](CertBuilder& b) {
       b.validity = seq({tlv(0x04, text("240101000000Z")), tlv(0x17, text("491231235959Z"))});
     },
     kMismatch + "(expected UTCTime (0x17) or GeneralizedTime (0x18), found OCTET STRING (0x04))"},
    {"notAfter on 29 February 1950",
     [](CertBuilder& b) {
       // A UTCTime year of 50 is read as 1950, which is not a leap year, so 29 February is out of
       // range.
       b.validity = seq({tlv(0x17, text("240101000000Z")), tlv(0x17, text("500229000000Z"))});
     },
     "parsing time \"500229000000Z\": day out of range"},
    {"notBefore fails before notAfter",
     [](CertBuilder& b) {
       // Both times are invalid, but the error names notBefore: times are parsed in order and the
       // first failure is returned.
       b.validity = seq({tlv(0x17, text("241301000000Z")), tlv(0x17, text("500229000000Z"))});
     },
     "parsing time \"241301000000Z\": month out of range"},

    // Names.
    {"last common name wins, BMPString decoded",
     [](CertBuilder& b) {
       // Two RDNs carry a commonName and the later one wins; its big-endian UTF-16 units 00e9 002e
       // 0078 become the UTF-8 bytes c3 a9 2e 78.
       b.subject =
           commonNames({{0x13, text("first")}, {0x1e, {0x00, 0xe9, 0x00, 0x2e, 0x00, 'x'}}});
     },
     "", [](const Certificate& c) { EXPECT_EQ(c.commonName, "\xc3\xa9.x"); }},
    {"common name that is no string is skipped",
     [](CertBuilder& b) {
       // A commonName with an INTEGER value (tag 0x02) is passed over without error, keeping the
       // earlier name.
       b.subject = commonNames({{0x13, text("kept")}, {0x02, {0x05}}});
     },
     "", [](const Certificate& c) { EXPECT_EQ(c.commonName, "kept"); }},
    {"T61String common name read as Latin-1",
     [](CertBuilder& b) {
       // Each T61String byte is taken as a Latin-1 code point, so 0xe9 becomes the two UTF-8 bytes
       // c3 a9.
       b.subject = commonNames({{0x14, {'c', 0xe9}}});
     },
     "", [](const Certificate& c) { EXPECT_EQ(c.commonName, "c\xc3\xa9"); }},
    {"no common name", [](CertBuilder& b) { b.subject = seq({}); }, "",
     [](const Certificate& c) { EXPECT_EQ(c.commonName, ""); }},
    {"common name with invalid UTF-8",
     [](CertBuilder& b) {
       // 0xc3 opens a two-byte UTF-8 sequence that has no second byte.
       b.subject = commonNames({{0x0c, {'a', 0xc3}}});
     },
     "asn1: syntax error: invalid UTF8String (0x0c)"},
    {"common name BMPString of odd length",
     [](CertBuilder& b) {
       // Three bytes cannot form whole 2-byte BMP units.
       b.subject = commonNames({{0x1e, {0x00, 'a', 0x00}}});
     },
     "asn1: syntax error: invalid BMPString (0x1e)"},
    {"RDN that is not a SET",
     [](CertBuilder& b) {
       // Each RDN inside a Name must be a SET; the issuer is checked the same way as the subject.
       b.issuer = seq({seq({oid("2.5.4.3"), tlv(0x0c, text("x"))})});
     },
     kMismatch + "(expected SET (0x31), found SEQUENCE (0x30))"},

    // Public keys.
    {"RSA key without parameters",
     [](CertBuilder& b) { b.key = rsaKey(testModulus(), {0x03}, {}); }, "",
     [](const Certificate& c) { EXPECT_EQ(c.key.rsaExponent, Bytes{0x03}); }},
    {"RSA key with other parameters",
     [](CertBuilder& b) { b.key = rsaKey(testModulus(), {0x03}, integer({0x00})); },
     "x509: RSA key has parameters other than NULL"},
    {"RSA modulus negative",
     [](CertBuilder& b) {
       // 0xc3 has its high bit set with no zero byte before it, so the INTEGER is negative.
       b.key = rsaKey({0xc3, 0x01}, {0x03});
     },
     "x509: RSA modulus is not a positive number"},
    {"RSA modulus zero", [](CertBuilder& b) { b.key = rsaKey({0x00}, {0x03}); },
     "x509: RSA modulus is not a positive number"},
    {"RSA exponent zero", [](CertBuilder& b) { b.key = rsaKey(testModulus(), {0x00}); },
     "x509: RSA public exponent is not a positive number"},
    {"RSA exponent of 9 bytes",
     [](CertBuilder& b) {
       // The exponent is positive and minimally encoded, so its length alone decides: nine content
       // bytes are over the limit.
       b.key = rsaKey(testModulus(), {0x01, 0, 0, 0, 0, 0, 0, 0, 0});
     },
     "x509: RSA public exponent too large"},
    {"RSA key with trailing data",
     [](CertBuilder& b) {
       // A NULL follows the RSAPublicKey SEQUENCE inside the BIT STRING; this is reported as a
       // malformed RSA key, not as asn1 trailing data.
       b.key = seq({algorithm("1.2.840.113549.1.1.1"),
                    bitString(cat({seq({integer(testModulus()), integer({0x03})}), null()}))});
     },
     "x509: malformed RSA public key"},
    {"RSA key with a third INTEGER",
     [](CertBuilder& b) {
       // An extra INTEGER inside the RSAPublicKey SEQUENCE also gives the RSA-specific error.
       b.key = seq({algorithm("1.2.840.113549.1.1.1"),
                    bitString(seq({integer(testModulus()), integer({3}), integer({3})}))});
     },
     "x509: malformed RSA public key"},
    {"RSA key with a non-minimal modulus",
     [](CertBuilder& b) {
       // Unlike the serial, a non-minimal modulus is reported with the RSA-specific text rather
       // than the asn1 minimal-encoding error.
       b.key = rsaKey({0x00, 0x01}, {0x03});
     },
     "x509: malformed RSA public key"},
    {"ECDSA P-256 key",
     [](CertBuilder& b) { b.key = ecKey(oid("1.2.840.10045.3.1.7"), p256Generator()); }, "",
     [](const Certificate& c) {
       // ecPoint keeps the whole uncompressed encoding, including the leading 0x04.
       EXPECT_EQ(c.key.type, KeyType::ecdsa);
       EXPECT_EQ(c.key.curve, Curve::p256);
       EXPECT_EQ(c.key.ecPoint, p256Generator());
     }},
    {"ECDSA point off the curve",
     [](CertBuilder& b) {
       // Flipping the lowest bit of y keeps the size and format but moves the point off the curve,
       // so only the on-curve check can refuse it.
       Bytes point = p256Generator();
       point.back() ^= 1;
       b.key = ecKey(oid("1.2.840.10045.3.1.7"), point);
     },
     "x509: invalid elliptic curve public key"},
    {"ECDSA point compressed",
     [](CertBuilder& b) {
       // 33 bytes with prefix 0x03 is the compressed form; it is refused in the same way as a
       // point off the curve.
       Bytes point = p256Generator();
       point.resize(33);
       point[0] = 0x03;
       b.key = ecKey(oid("1.2.840.10045.3.1.7"), point);
     },
     "x509: invalid elliptic curve public key"},
    {"ECDSA point of the wrong size for the curve",
     [](CertBuilder& b) { b.key = ecKey(oid("1.3.132.0.34"), p256Generator()); },
     "x509: invalid elliptic curve public key"},
    {"ECDSA key with NULL parameters",
     [](CertBuilder& b) { b.key = ecKey(null(), p256Generator()); },
     "x509: ECDSA key parameters are not a named curve"},
    {"ECDSA key on an unknown curve",
     [](CertBuilder& b) { b.key = ecKey(oid("1.3.132.0.10"), p256Generator()); },
     "x509: unsupported elliptic curve"},
    {"DSA key with a zero parameter",
     [](CertBuilder& b) {
       // One zero among the three DSA domain INTEGERs is enough to refuse the key.
       b.key = seq({algorithm("1.2.840.10040.4.1",
                              seq({integer({0x17}), integer({0x00}), integer({0x05})})),
                    bitString(integer({0x09}))});
     },
     "x509: DSA key has a zero or negative parameter"},
    {"DSA key without parameters",
     [](CertBuilder& b) {
       // DSA parameters are required; an AlgorithmIdentifier with only the OID is malformed.
       b.key = seq({algorithm("1.2.840.10040.4.1", {}), bitString(integer({0x09}))});
     },
     "x509: malformed DSA public key"},
    {"unknown key algorithm",
     [](CertBuilder& b) {
       // An unknown algorithm is kept only as the raw SubjectPublicKeyInfo bytes.
       b.key = seq({algorithm("1.3.101.112", {}), bitString({0x01, 0x02})});
     },
     "",
     [](const Certificate& c) {
       EXPECT_EQ(c.key.type, KeyType::none);
       EXPECT_EQ(c.key.spki, seq({algorithm("1.3.101.112", {}), bitString({0x01, 0x02})}));
     }},
    {"unknown key algorithm, broken BIT STRING",
     [](CertBuilder& b) {
       // The BIT STRING is still checked for an unknown algorithm: 9 unused bits is more than the
       // 7 a byte can hold.
       b.key = seq({algorithm("1.3.101.112", {}), tlv(0x03, {0x09, 0x00})});
     },
     "asn1: syntax error: invalid padding bits in BIT STRING"},

    // Extensions.
    {"duplicate extension",
     [](CertBuilder& b) { b.extensions.push_back(extension("2.5.29.19", seq({}))); },
     "x509: certificate contains duplicate extension with OID 2.5.29.19"},
    {"duplicate unknown extension",
     [](CertBuilder& b) {
       // Duplicates are refused for any OID, known or not.
       b.extensions.push_back(extension("1.2.3.4", null()));
       b.extensions.push_back(extension("1.2.3.4", null()));
     },
     "x509: certificate contains duplicate extension with OID 1.2.3.4"},
    {"unknown critical extension is skipped",
     [](CertBuilder& b) { b.extensions.push_back(extension("1.2.3.4", text("?"), true)); }, ""},
    {"explicit critical FALSE",
     [](CertBuilder& b) {
       // An explicit FALSE critical flag is accepted; the next case shows that BOOLEAN content of
       // 0x01 is refused.
       b.extensions = {seq({oid("2.5.29.19"), tlv(0x01, {0x00}), tlv(0x04, seq({}))})};
     },
     ""},
    {"critical flag not a DER BOOLEAN",
     [](CertBuilder& b) {
       b.extensions = {seq({oid("2.5.29.19"), tlv(0x01, {0x01}), tlv(0x04, seq({}))})};
     },
     "asn1: syntax error: invalid BOOLEAN"},
    {"extension value not an OCTET STRING",
     [](CertBuilder& b) {
       // The extension value must be wrapped in an OCTET STRING.
       b.extensions = {seq({oid("2.5.29.19"), seq({})})};
     },
     kMismatch + "(expected OCTET STRING (0x04), found SEQUENCE (0x30))"},
    {"extensions without their SEQUENCE",
     [](CertBuilder& b) {
       b.extensions.clear();
       // The [3] wrapper holds an Extension directly instead of a SEQUENCE OF Extension, so an OID
       // tag is found where the list's SEQUENCE should be.
       b.afterExtensions = tlv(0xa3, extension("2.5.29.19", seq({})));
     },
     kMismatch + "(expected SEQUENCE (0x30), found OBJECT IDENTIFIER (0x06))"},
    {"subject alternative names",
     [](CertBuilder& b) {
       // Only dNSName (0x82) and iPAddress (0x87) entries are collected; rfc822Name, URI and
       // directoryName are read and skipped. Replacing the default list also removes basic
       // constraints.
       b.extensions = {extension(
           "2.5.29.17", seq({tlv(0x81, text("a@example.com")), tlv(0x82, text("one.example")),
                             tlv(0x86, text("https://x.example/")), tlv(0x87, {10, 0, 0, 1}),
                             tlv(0xa4, name("dir")), tlv(0x82, text("two.example"))}))};
     },
     "",
     [](const Certificate& c) {
       EXPECT_TRUE(c.hasSubjectAltName);
       EXPECT_EQ(c.dnsNames, (std::vector<std::string>{"one.example", "two.example"}));
       EXPECT_EQ(c.ipAddresses, (std::vector<Bytes>{{10, 0, 0, 1}}));
       EXPECT_FALSE(c.hasBasicConstraints);
     }},
    {"SAN with IP addresses only",
     [](CertBuilder& b) {
       b.extensions = {extension("2.5.29.17", seq({tlv(0x87, {1, 2, 3, 4})}))};
     },
     "",
     [](const Certificate& c) {
       EXPECT_TRUE(c.hasSubjectAltName);
       EXPECT_TRUE(c.dnsNames.empty());
     }},
    {"SAN IP address of 5 bytes",
     [](CertBuilder& b) {
       // An iPAddress must be 4 or 16 bytes; 5 and 0 both fail, with the length in the text.
       b.extensions = {extension("2.5.29.17", seq({tlv(0x87, {1, 2, 3, 4, 5})}))};
     },
     "x509: cannot parse IP address of length 5"},
    {"SAN IP address of 0 bytes",
     [](CertBuilder& b) { b.extensions = {extension("2.5.29.17", seq({tlv(0x87, {})}))}; },
     "x509: cannot parse IP address of length 0"},
    {"SAN dNSName not IA5",
     [](CertBuilder& b) {
       // 0xe9 is outside the 7-bit IA5 range.
       b.extensions = {extension("2.5.29.17", seq({tlv(0x82, {'a', 0xe9})}))};
     },
     "x509: SAN dNSName is not a valid IA5String"},
    {"SAN entry that is no GeneralName",
     [](CertBuilder& b) {
       // The entry uses universal tag 0x16 rather than a context tag, so it is no GeneralName.
       b.extensions = {extension("2.5.29.17", seq({tlv(0x16, text("x.example"))}))};
     },
     "x509: subject alternative name holds IA5String (0x16), not a GeneralName"},
    {"SAN value with trailing data",
     [](CertBuilder& b) {
       // The NULL follows the SAN SEQUENCE inside the extension's OCTET STRING.
       b.extensions = {extension("2.5.29.17", cat({seq({tlv(0x82, text("x"))}), null()}))};
     },
     "x509: trailing data after X.509 extension"},
    {"SAN with a truncated entry",
     [](CertBuilder& b) {
       // The entry declares 5 bytes (0x05) but holds only one.
       b.extensions = {extension("2.5.29.17", seq({Bytes{0x82, 0x05, 'x'}}))};
     },
     "asn1: syntax error: data truncated"},
    {"extended key usage",
     [](CertBuilder& b) {
       // Unknown purpose OIDs are kept as text, in order, with the known ones.
       b.extensions = {
           extension("2.5.29.37", seq({oid(kServerAuth), oid("2.16.840.1.113730.4.1")}))};
     },
     "",
     [](const Certificate& c) {
       EXPECT_TRUE(c.hasExtKeyUsage);
       EXPECT_EQ(c.extKeyUsage, (std::vector<std::string>{kServerAuth, "2.16.840.1.113730.4.1"}));
     }},
    {"extended key usage holding no OID",
     [](CertBuilder& b) { b.extensions = {extension("2.5.29.37", seq({null()}))}; },
     kMismatch + "(expected OBJECT IDENTIFIER (0x06), found NULL (0x05))"},
    {"basic constraints CA with path length 0",
     [](CertBuilder& b) {
       // cA TRUE with pathLen 0 gives maxPathLen 0, which differs from the -1 of an absent length.
       b.extensions = {extension("2.5.29.19", seq({tlv(0x01, {0xff}), integer({0x00})}))};
     },
     "",
     [](const Certificate& c) {
       EXPECT_TRUE(c.isCA);
       EXPECT_EQ(c.maxPathLen, 0);
     }},
    {"basic constraints negative path length",
     [](CertBuilder& b) {
       // INTEGER 0xff is -1, so the path length is negative.
       b.extensions = {extension("2.5.29.19", seq({tlv(0x01, {0xff}), integer({0xff})}))};
     },
     "x509: invalid basic constraints path length"},
    {"basic constraints with an extra element",
     [](CertBuilder& b) {
       // basicConstraints holds at most the cA flag and a path length; a third element is trailing
       // data.
       b.extensions = {extension("2.5.29.19", seq({tlv(0x01, {0xff}), integer({0x01}), null()}))};
     },
     "asn1: syntax error: trailing data"},
    {"key usage with decipherOnly",
     [](CertBuilder& b) {
       // Bit n of the BIT STRING maps to value bit n: 0x80 in the first byte is bit 0, 0x80 in the
       // second byte is bit 8, and 7 unused bits leave only that one bit in the second byte,
       // giving 0x0101.
       b.extensions = {extension("2.5.29.15", bitString({0x80, 0x80}, 7))};
     },
     "",
     [](const Certificate& c) {
       EXPECT_TRUE(c.hasKeyUsage);
       EXPECT_EQ(c.keyUsage, 0x0101);
     }},
    {"key usage with bad padding",
     [](CertBuilder& b) { b.extensions = {extension("2.5.29.15", bitString({0x81}, 7))}; },
     "asn1: syntax error: invalid padding bits in BIT STRING"},
};

TEST(ParseCertificate, BuiltCertificatesParseOrFailWithTheirText) {
  for (const BuiltCase& c : kBuiltCases) {
    SCOPED_TRACE(c.name);
    CertBuilder b;
    // Each case starts from a fresh builder, so edits never carry over between cases.
    c.change(b);
    const auto cert = parseCertificate(b.build());
    if (c.error.empty()) {
      ASSERT_TRUE(cert.ok()) << cert.error().text;
      // check is optional; a case without one only needs the parse to succeed.
      if (c.check) c.check(cert.value());
    } else {
      ASSERT_FALSE(cert.ok());
      EXPECT_EQ(cert.error().text, c.error);
    }
  }
}

TEST(ParseCertificate, RefusesWhatIsNoCertificate) {
  // Inputs that fail before any certificate field is read: empty input, a SET, an empty SEQUENCE,
  // and an indefinite length.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "asn1: syntax error: sequence truncated"},
      {{0x31, 0x00}, kMismatch + "(expected SEQUENCE (0x30), found SET (0x31))"},
      {{0x30, 0x00}, "asn1: syntax error: sequence truncated"},
      {{0x30, 0x80, 0x00, 0x00}, "asn1: syntax error: indefinite length found (not DER)"},
  };
  for (const auto& [der, text] : cases) {
    const auto cert = parseCertificate(der);
    ASSERT_FALSE(cert.ok());
    EXPECT_EQ(cert.error().text, text);
  }
}

}  // namespace
}  // namespace vx::x509
