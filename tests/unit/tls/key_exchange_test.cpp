/*
 * Tests the client side of TLS key exchange at versions 1.0 to 1.2 in four parts: parsing and
 * verifying the server's signed ECDHE parameters, the check order and encodings behind each
 * rejection, building the client's ECDHE share and premaster secret, and encrypting an RSA
 * premaster to the server's key. Server-side keys, signatures and secrets come from libcrypto
 * through the fixtures, so the client is checked against a separate implementation. Keys are
 * generated once in keys() and shared by every test. Most cases are table rows, with SCOPED_TRACE
 * naming the failing row. A bad ServerKeyExchange is expected with unexpected_message, while a
 * failure building the ClientKeyExchange is expected with internal_error.
 */
#include "tls/key_exchange.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <optional>
#include <string>
#include <vector>

#include "key_exchange_fixtures.h"
#include "tls/alert.h"

namespace vx::tls {
namespace {

using fixtures::Pkey;

// Wire values of the protocol version. Each one selects the ServerKeyExchange layout and the
// signature digest under test. Only the TLS 1.2 rows carry the 2-byte scheme before the signature.
constexpr std::uint16_t kTls10 = 0x0301, kTls11 = 0x0302, kTls12 = 0x0303;

// Only the key exchange family of a suite matters here.
constexpr Suite kRsaSuite{0x002f,
                          "TLS_RSA_WITH_AES_128_CBC_SHA",
                          KeyExchange::rsa,
                          Bulk::aes128Cbc,
                          Mac::sha1,
                          false,
                          false,
                          true,
                          20,
                          16,
                          16};
// Used for every signed ECDHE test with an RSA certificate key. Its kex value decides that RSA
// verification and the kRsaNeedsRsa key check apply.
constexpr Suite kEcdheRsa{0xc02f,
                          "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                          KeyExchange::ecdheRsa,
                          Bulk::aes128Gcm,
                          Mac::aead,
                          false,
                          true,
                          true,
                          0,
                          16,
                          4};
// The ECDSA counterpart, and the default suite of the ordering table's rows.
constexpr Suite kEcdheEcdsa{0xc02b,
                            "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                            KeyExchange::ecdheEcdsa,
                            Bulk::aes128Gcm,
                            Mac::aead,
                            false,
                            true,
                            true,
                            0,
                            16,
                            4};

// Texts are compared for exact equality, so a rewording in the implementation must be copied here.
// kInvalid covers any malformed length, point, layout or scheme, while each of the others names
// one specific check.
constexpr char kInvalid[] = "tls: invalid ServerKeyExchange message";
constexpr char kUnsupportedCurve[] = "tls: server selected unsupported curve";
constexpr char kBadX25519[] = "tls: bad X25519 public value";
constexpr char kRsaNeedsRsa[] = "tls: ECDHE RSA requires a RSA server public key";
constexpr char kEcdsaNeedsEcdsa[] = "tls: ECDHE ECDSA requires a ECDSA server public key";
constexpr char kRsaVerify[] = "rsa: verification error";
constexpr char kEcdsaVerify[] = "tls: ECDSA verification failure";
constexpr char kZeroOrNegative[] = "tls: ECDSA signature contained zero or negative values";

// The two randoms differ in every byte, so swapping them or flipping one bit of either changes the
// signed message. process() passes these same values, matching what signedBody signs over.
const Bytes kClientRandom(32, 0x11);
const Bytes kServerRandom(32, 0x22);

// Certificate keys and server ephemeral keys, made once for the whole binary.
struct Keys {
  // The 1024-bit key gives the 128-byte modulus that the RSA key transport test relies on. Members
  // initialize in declaration order, so each certificate view below must stay declared after the
  // key it reads.
  Pkey rsa = fixtures::rsaKey(1024);
  Pkey p256 = fixtures::ecKey("P-256");
  Pkey p384 = fixtures::ecKey("P-384");
  Pkey p521 = fixtures::ecKey("P-521");
  x509::PublicKey rsaCert = fixtures::publicKeyOf(rsa.get());
  x509::PublicKey p256Cert = fixtures::publicKeyOf(p256.get());
  x509::PublicKey p384Cert = fixtures::publicKeyOf(p384.get());
  x509::PublicKey p521Cert = fixtures::publicKeyOf(p521.get());
  // Ephemeral server shares, separate from the certificate keys, so a row may pair any signing key
  // with any group.
  Pkey shareX25519 = fixtures::x25519Key();
  Pkey shareP256 = fixtures::ecKey("P-256");
  Pkey shareP384 = fixtures::ecKey("P-384");
  Pkey shareP521 = fixtures::ecKey("P-521");
};

// A function-local static is built on first use, once even under concurrent callers, and lives to
// the end of the binary. The cost of generating these keys, RSA above all, is therefore paid only
// once.
const Keys& keys() {
  static const Keys k;
  return k;
}

// Concatenation for building messages. `a` is taken by value, so its copy is extended and returned
// and neither operand changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies n bytes starting at `from`. The caller must keep from + n within b.size(), because plain
// iterators are used.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// Everything from `at` to the end. at == b.size() gives an empty result.
Bytes from(const Bytes& b, std::size_t at) { return slice(b, at, b.size() - at); }

// Toggles the lowest bit of one byte. at() throws std::out_of_range rather than writing past the
// end.
Bytes flipped(Bytes b, std::size_t at) {
  b.at(at) ^= 0x01;
  return b;
}

// A TLS 1.2 ServerKeyExchange for this group's share, signed by `cert` with `scheme`.
Bytes signedBody(EVP_PKEY* cert, std::optional<std::uint16_t> scheme, std::uint16_t group,
                 const Bytes& publicValue) {
  // The signature covers client_random + server_random + params, so the same params bytes are both
  // signed and sent.
  const Bytes params = fixtures::ecdhParams(group, publicValue);
  return fixtures::serverKeyExchange(
      params, scheme, fixtures::signParams(cert, scheme, kClientRandom, kServerRandom, params));
}

// Fixes the randoms to the constants that signedBody signs over. Tests that vary a random call
// processServerKeyExchange directly.
Result<ServerKeyShare> process(const Bytes& body, std::uint16_t version, const Suite& suite,
                               const x509::PublicKey& key) {
  return processServerKeyExchange(body, version, suite, key, kClientRandom, kServerRandom);
}

// Besides the exact text, every ServerKeyExchange failure must carry the unexpected_message alert.
// ASSERT_FALSE returns from this helper only, so the caller's loop goes on to its next check.
void expectFailure(const Result<ServerKeyShare>& r, const std::string& text) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, text);
  EXPECT_EQ(r.error().alert, kUnexpectedMessage);
}

// ---- ServerKeyExchange: good signatures, and what breaks them ----

TEST(ServerKeyExchange, AcceptsTheServersSignatureAndRejectsItOnceAnythingSignedChanges) {
  // Pointers to members keep the table readable; the keys live in keys().
  struct Row {
    const char* name;
    const Suite& suite;
    std::uint16_t version;
    std::optional<std::uint16_t> scheme;
    // Pointers to members of Keys, dereferenced as k.*row.cert once keys() exists. The table
    // itself holds no keys.
    const Pkey Keys::*cert;
    const x509::PublicKey Keys::*certKey;
    std::uint16_t group;
    const Pkey Keys::*share;
  };
  // The signing paths are paired with groups in rotation. These are RSA with MD5+SHA-1 before TLS
  // 1.2, ECDSA with SHA-1 before TLS 1.2, and each rsa_pkcs1 and ecdsa scheme at TLS 1.2. Both the
  // RSA and the ECDSA paths meet X25519 as well as NIST points.
  const std::vector<Row> rows{
      {"RSA, TLS 1.0, MD5+SHA-1",
       kEcdheRsa,
       kTls10,
       {},
       &Keys::rsa,
       &Keys::rsaCert,
       kX25519,
       &Keys::shareX25519},
      {"RSA, TLS 1.1, MD5+SHA-1",
       kEcdheRsa,
       kTls11,
       {},
       &Keys::rsa,
       &Keys::rsaCert,
       kSecp256r1,
       &Keys::shareP256},
      {"RSA, rsa_pkcs1_sha1", kEcdheRsa, kTls12, 0x0201, &Keys::rsa, &Keys::rsaCert, kSecp384r1,
       &Keys::shareP384},
      {"RSA, rsa_pkcs1_sha256", kEcdheRsa, kTls12, 0x0401, &Keys::rsa, &Keys::rsaCert, kSecp521r1,
       &Keys::shareP521},
      {"RSA, rsa_pkcs1_sha384", kEcdheRsa, kTls12, 0x0501, &Keys::rsa, &Keys::rsaCert, kX25519,
       &Keys::shareX25519},
      {"RSA, rsa_pkcs1_sha512", kEcdheRsa, kTls12, 0x0601, &Keys::rsa, &Keys::rsaCert, kSecp256r1,
       &Keys::shareP256},
      {"ECDSA P-256, TLS 1.0, SHA-1",
       kEcdheEcdsa,
       kTls10,
       {},
       &Keys::p256,
       &Keys::p256Cert,
       kX25519,
       &Keys::shareX25519},
      {"ECDSA P-384, TLS 1.1, SHA-1",
       kEcdheEcdsa,
       kTls11,
       {},
       &Keys::p384,
       &Keys::p384Cert,
       kSecp256r1,
       &Keys::shareP256},
      {"ECDSA P-256, ecdsa_sha1", kEcdheEcdsa, kTls12, 0x0203, &Keys::p256, &Keys::p256Cert,
       kSecp384r1, &Keys::shareP384},
      {"ECDSA P-256, ecdsa_secp256r1_sha256", kEcdheEcdsa, kTls12, 0x0403, &Keys::p256,
       &Keys::p256Cert, kSecp521r1, &Keys::shareP521},
      {"ECDSA P-384, ecdsa_secp384r1_sha384", kEcdheEcdsa, kTls12, 0x0503, &Keys::p384,
       &Keys::p384Cert, kX25519, &Keys::shareX25519},
      {"ECDSA P-521, ecdsa_secp521r1_sha512", kEcdheEcdsa, kTls12, 0x0603, &Keys::p521,
       &Keys::p521Cert, kSecp256r1, &Keys::shareP256},
      // The scheme's hash is used whatever the curve of the key.
      {"ECDSA P-384 key, ecdsa_secp256r1_sha256", kEcdheEcdsa, kTls12, 0x0403, &Keys::p384,
       &Keys::p384Cert, kSecp256r1, &Keys::shareP256},
      {"ECDSA P-256 key, ecdsa_secp521r1_sha512", kEcdheEcdsa, kTls12, 0x0603, &Keys::p256,
       &Keys::p256Cert, kX25519, &Keys::shareX25519},
      {"ECDSA P-521 key, ecdsa_sha1", kEcdheEcdsa, kTls12, 0x0203, &Keys::p521, &Keys::p521Cert,
       kSecp384r1, &Keys::shareP384},
  };
  const Keys& k = keys();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The value the server sends. The client must hand it back unchanged in the returned share.
    const Bytes value = fixtures::publicValueOf((k.*row.share).get());
    const Bytes body = signedBody((k.*row.cert).get(), row.scheme, row.group, value);
    const x509::PublicKey& key = k.*row.certKey;

    auto share = process(body, row.version, row.suite, key);
    ASSERT_TRUE(share.ok()) << share.error().text;
    EXPECT_EQ(share->group, row.group);
    EXPECT_EQ(share->publicValue, value);

    // The verification error text follows the suite's key exchange family, not the version or
    // scheme.
    const char* bad = row.suite.kex == KeyExchange::ecdheRsa ? kRsaVerify : kEcdsaVerify;
    // Flipping the body's last byte changes only the signature, leaving params and lengths intact,
    // so only verification can fail.
    expectFailure(process(flipped(body, body.size() - 1), row.version, row.suite, key), bad);
    // A changed client random leaves the body untouched but changes the message the server signed.
    expectFailure(processServerKeyExchange(body, row.version, row.suite, key,
                                           flipped(kClientRandom, 0), kServerRandom),
                  bad);
    // The randoms enter the digest in their order: client, then server.
    expectFailure(
        processServerKeyExchange(body, row.version, row.suite, key, kServerRandom, kClientRandom),
        bad);
    // Byte 4 is the first byte of the public value: curve type at 0, group at 1 and 2, length at
    // 3. A flipped X25519 byte still leaves a 32-byte value, so the change reaches the signature
    // check. For an EC point it would hit the 0x04 prefix and fail as a malformed point instead.
    if (row.group == kX25519) {
      expectFailure(process(flipped(body, 4), row.version, row.suite, key), bad);
    }
  }
}

TEST(ServerKeyExchange, TheVersionAndSchemeFixTheDigestThatIsSigned) {
  const Keys& k = keys();
  const Bytes value = fixtures::publicValueOf(k.shareX25519.get());
  const Bytes params = fixtures::ecdhParams(kX25519, value);
  // The same client_random + server_random + params that signParams covers, signed here with an
  // explicitly chosen digest.
  const Bytes message = kClientRandom + kServerRandom + params;
  struct Row {
    const char* name;
    const Suite& suite;
    std::uint16_t version;
    std::optional<std::uint16_t> scheme;
    EVP_PKEY* signer;
    const char* signedWith;
    const x509::PublicKey& key;
    const char* text;
  };
  // Going by the first table's row names, 0x0201, 0x0501 and 0x0503 are rsa_pkcs1_sha1,
  // rsa_pkcs1_sha384 and ecdsa_secp384r1_sha384. Each row signs the right message with a digest
  // other than the one its version and scheme select. Only the digest differs from a good
  // signature, so verification must fail.
  const std::vector<Row> rows{
      {"RSA before TLS 1.2 carries no DigestInfo",
       kEcdheRsa,
       kTls10,
       {},
       k.rsa.get(),
       "SHA1",
       k.rsaCert,
       kRsaVerify},
      {"RSA at TLS 1.2 carries a DigestInfo", kEcdheRsa, kTls12, 0x0201, k.rsa.get(), "MD5-SHA1",
       k.rsaCert, kRsaVerify},
      {"RSA scheme's hash, not another", kEcdheRsa, kTls12, 0x0501, k.rsa.get(), "SHA256",
       k.rsaCert, kRsaVerify},
      {"ECDSA before TLS 1.2 is over SHA-1",
       kEcdheEcdsa,
       kTls11,
       {},
       k.p256.get(),
       "SHA256",
       k.p256Cert,
       kEcdsaVerify},
      {"ECDSA scheme's hash, not the curve's", kEcdheEcdsa, kTls12, 0x0503, k.p256.get(), "SHA256",
       k.p256Cert, kEcdsaVerify},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes body = fixtures::serverKeyExchange(
        params, row.scheme, fixtures::signWith(row.signer, row.signedWith, message));
    expectFailure(process(body, row.version, row.suite, row.key), row.text);
  }
}

// ---- ServerKeyExchange: the checks in their order ----

TEST(ServerKeyExchange, ChecksTheMessageInOrderWithTheFirstFailureWinning) {
  const Keys& k = keys();
  const Bytes p256 = fixtures::publicValueOf(k.shareP256.get());
  const Bytes p384 = fixtures::publicValueOf(k.shareP384.get());
  const Bytes x25519 = fixtures::publicValueOf(k.shareX25519.get());
  // For P-256, params is the curve-type byte, 2 group bytes, 1 length byte and the 65-byte point:
  // 69 bytes. In a TLS 1.2 body, the scheme follows at params.size() and +1, and the signature
  // length at +2 and +3.
  const Bytes params = fixtures::ecdhParams(kSecp256r1, p256);
  // valid is signed by the P-256 certificate key with ecdsa_secp256r1_sha256 (0x0403). validRsa is
  // signed by the RSA key with rsa_pkcs1_sha256 (0x0401). Both cover the same params, and most
  // rows below are edits of them.
  const Bytes valid = signedBody(k.p256.get(), 0x0403, kSecp256r1, p256);
  const Bytes validRsa = signedBody(k.rsa.get(), 0x0401, kSecp256r1, p256);
  // Cuts valid's 4 bytes of scheme and length away and rewraps the bare signature with no scheme,
  // giving the TLS 1.1 layout.
  const Bytes valid11 = fixtures::serverKeyExchange(params, {}, from(valid, params.size() + 4));
  const Bytes tail{0x04, 0x03, 0x00, 0x00};  // scheme and an empty signature
  // SEC 1 compressed form: prefix 2 for even y or 3 for odd y, read off y's last byte, then the
  // 32-byte x taken after the uncompressed 0x04 prefix.
  const Bytes compressed =
      Bytes{static_cast<std::uint8_t>(2 + (p256.back() & 1))} + slice(p256, 1, 32);
  Bytes hybrid = p256;
  // The hybrid form keeps both coordinates but carries prefix 6 or 7 by y's parity. It must be
  // refused like the compressed form.
  hybrid[0] = static_cast<std::uint8_t>(6 + (p256.back() & 1));
  Bytes longerSignature = valid;
  // Raises the low byte of the 2-byte signature length by one, e.g. a 71-byte signature declared
  // as 72, so the length no longer matches the bytes that follow.
  longerSignature[params.size() + 3]++;
  Bytes shorterSignature = valid;
  shorterSignature[params.size() + 3]--;
  Bytes badCurveType = valid;
  // The first byte is the curve type. The row names give 1 as explicit_prime and 2 as
  // explicit_char2, against the 3 used in the handmade named-curve bodies.
  badCurveType[0] = 1;
  // A default PublicKey, which the rows below show matching neither the RSA nor the ECDSA suite's
  // key requirement.
  x509::PublicKey noKey;

  struct Row {
    const char* name;
    Bytes body;
    const char* text;
    // Defaults cover the common row, an ECDSA suite at TLS 1.2, so most rows give only name, body
    // and text.
    std::uint16_t version = kTls12;
    const Suite* suite = &kEcdheEcdsa;
    const x509::PublicKey* key = nullptr;  // the P-256 certificate key when null
  };
  // The rows reveal this order of checks. First the body must be at least 4 bytes, then the curve
  // type, then the point length against the body, then the bytes left after the point. Then come
  // the group, the point or X25519 value, the scheme and the signature length, then the
  // certificate key's type, and only then the signature itself. A check earlier in this order wins
  // whenever two faults are present.
  const std::vector<Row> rows{
      {"empty", {}, kInvalid},
      {"one byte", {3}, kInvalid},
      {"three bytes", {3, 0, 23}, kInvalid},
      {"three bytes with a bad curve type: the size comes first", {1, 0, 23}, kInvalid},
      {"four bytes: an empty point and nothing after it", {3, 0, 23, 0}, kInvalid},
      {"explicit_prime curve type", badCurveType, kUnsupportedCurve},
      {"explicit_char2 curve type", Bytes{2} + from(valid, 1), kUnsupportedCurve},
      {"a bad curve type before the lengths", {1, 0, 23, 65}, kUnsupportedCurve},
      {"point longer than the body", Bytes{3, 0, 23, 66} + p256, kInvalid},
      {"point and nothing after it", params, kInvalid},
      {"point and one byte after it", params + Bytes{4}, kInvalid},
      {"unknown group whose point overruns: the length comes first",
       Bytes{3, 0, 21, 65} + slice(p256, 0, 10), kInvalid},
      {"group 0", fixtures::ecdhParams(0, p256) + tail, kUnsupportedCurve},
      {"secp224r1", fixtures::ecdhParams(21, p256) + tail, kUnsupportedCurve},
      {"secp256k1", fixtures::ecdhParams(22, p256) + tail, kUnsupportedCurve},
      {"brainpoolP256r1", fixtures::ecdhParams(26, p256) + tail, kUnsupportedCurve},
      {"x448", fixtures::ecdhParams(30, slice(p256, 0, 56)) + tail, kUnsupportedCurve},
      {"ffdhe2048", fixtures::ecdhParams(256, p256) + tail, kUnsupportedCurve},
      {"unknown group with a bad scheme: the group comes first",
       fixtures::ecdhParams(21, p256) + Bytes{8, 4, 0, 0}, kUnsupportedCurve},
      {"x25519 of 31 bytes", fixtures::ecdhParams(kX25519, slice(x25519, 0, 31)) + tail,
       kBadX25519},
      {"x25519 of 33 bytes", fixtures::ecdhParams(kX25519, x25519 + Bytes{0}) + tail, kBadX25519},
      {"x25519 of 0 bytes", fixtures::ecdhParams(kX25519, {}) + tail, kBadX25519},
      {"x25519 carrying a P-256 point", fixtures::ecdhParams(kX25519, p256) + tail, kBadX25519},
      {"x25519 of 31 bytes with nothing after: the length comes first",
       fixtures::ecdhParams(kX25519, slice(x25519, 0, 31)) + Bytes{0}, kInvalid},
      {"x25519 of 31 bytes with a bad scheme: the value comes first",
       fixtures::ecdhParams(kX25519, slice(x25519, 0, 31)) + Bytes{4, 1, 0, 0}, kBadX25519},
      {"compressed P-256 point", fixtures::ecdhParams(kSecp256r1, compressed) + tail, kInvalid},
      {"hybrid P-256 point", fixtures::ecdhParams(kSecp256r1, hybrid) + tail, kInvalid},
      {"P-256 point a byte short", fixtures::ecdhParams(kSecp256r1, slice(p256, 0, 64)) + tail,
       kInvalid},
      {"P-256 point a byte long", fixtures::ecdhParams(kSecp256r1, p256 + Bytes{0}) + tail,
       kInvalid},
      {"P-256 point named as P-384", fixtures::ecdhParams(kSecp384r1, p256) + tail, kInvalid},
      {"P-384 point named as P-256", fixtures::ecdhParams(kSecp256r1, p384) + tail, kInvalid},
      {"point at infinity", fixtures::ecdhParams(kSecp256r1, {0}) + tail, kInvalid},
      {"P-256 point off the curve", fixtures::ecdhParams(kSecp256r1, flipped(p256, 64)) + tail,
       kInvalid},
      {"scheme and nothing after it", params + Bytes{4, 3}, kInvalid},
      {"scheme and one byte after it", params + Bytes{4, 3, 0}, kInvalid},
      {"RSA scheme on an ECDSA suite", params + Bytes{4, 1} + from(valid, params.size() + 2),
       kInvalid},
      {"ECDSA scheme on an RSA suite", params + Bytes{4, 3} + from(validRsa, params.size() + 2),
       kInvalid, kTls12, &kEcdheRsa, &k.rsaCert},
      {"rsa_pss_rsae_sha256 on an RSA suite", params + Bytes{8, 4, 0, 0}, kInvalid, kTls12,
       &kEcdheRsa, &k.rsaCert},
      {"rsa_pkcs1 with MD5", params + Bytes{1, 1, 0, 0}, kInvalid, kTls12, &kEcdheRsa, &k.rsaCert},
      {"dsa_sha256", params + Bytes{4, 2, 0, 0}, kInvalid, kTls12, &kEcdheRsa, &k.rsaCert},
      {"ecdsa with SHA-224", params + Bytes{3, 3, 0, 0}, kInvalid},
      {"ecdsa with MD5", params + Bytes{1, 3, 0, 0}, kInvalid},
      {"ed25519", params + Bytes{8, 7, 0, 0}, kInvalid},
      {"signature length one more than the rest", longerSignature, kInvalid},
      {"signature length one less than the rest", shorterSignature, kInvalid},
      {"TLS 1.2 layout at TLS 1.1", valid, kInvalid, kTls11},
      {"TLS 1.1 layout at TLS 1.2", valid11, kInvalid},
      {"ECDHE_RSA with an ECDSA key", validRsa, kRsaNeedsRsa, kTls12, &kEcdheRsa, &k.p256Cert},
      {"ECDHE_RSA with no usable key", validRsa, kRsaNeedsRsa, kTls12, &kEcdheRsa, &noKey},
      {"ECDHE_ECDSA with an RSA key", valid, kEcdsaNeedsEcdsa, kTls12, &kEcdheEcdsa, &k.rsaCert},
      {"ECDHE_ECDSA with no usable key at TLS 1.1", valid11, kEcdsaNeedsEcdsa, kTls11, &kEcdheEcdsa,
       &noKey},
      {"a bad scheme before the key's type", params + Bytes{4, 1, 0, 0}, kInvalid, kTls12,
       &kEcdheEcdsa, &k.rsaCert},
      {"a bad signature length before the key's type", longerSignature, kInvalid, kTls12,
       &kEcdheEcdsa, &k.rsaCert},
      {"the key's type before the signature", params + tail, kEcdsaNeedsEcdsa, kTls12, &kEcdheEcdsa,
       &k.rsaCert},
      {"an RSA key-transport suite", valid, "tls: unexpected ServerKeyExchange", kTls12, &kRsaSuite,
       &k.rsaCert},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A null key means the P-256 certificate key.
    expectFailure(process(row.body, row.version, *row.suite, row.key ? *row.key : k.p256Cert),
                  row.text);
  }
  // The base of the table is a message that passes.
  EXPECT_TRUE(process(valid, kTls12, kEcdheEcdsa, k.p256Cert).ok());
  // validRsa also passes with the RSA suite and key, so the RSA-suite rows fail only through their
  // own edit.
  EXPECT_TRUE(process(validRsa, kTls12, kEcdheRsa, k.rsaCert).ok());
}

// A coordinate of value p or more must be refused as malformed, even though reducing it mod p
// gives a point on the curve.
TEST(ServerKeyExchange, RejectsPointsWithACoordinateOutsideTheField) {
  struct Row {
    const char* curve;
    std::uint16_t group;
  };
  for (const Row& row :
       {Row{"P-256", kSecp256r1}, Row{"P-384", kSecp384r1}, Row{"P-521", kSecp521r1}}) {
    SCOPED_TRACE(row.curve);
    const fixtures::OutOfFieldPoint point = fixtures::outOfFieldPoint(row.curve);
    // Each candidate is sent in a TLS 1.2 body signed by the P-256 certificate key, whatever the
    // curve of the value. The signature is therefore good, and only the point's range can fail.
    const auto check = [&](const Bytes& value) {
      return process(signedBody(keys().p256.get(), 0x0403, row.group, value), kTls12, kEcdheEcdsa,
                     keys().p256Cert);
    };
    // The same point with its coordinates reduced is accepted, so only the range can fail.
    EXPECT_TRUE(check(point.reduced).ok());
    expectFailure(check(point.xAbove), kInvalid);
    // yAbove is empty when y + p does not fit the encoding's coordinate width. Then only x is
    // tested out of range.
    if (!point.yAbove.empty()) expectFailure(check(point.yAbove), kInvalid);
  }
}

// ---- ServerKeyExchange: the ECDSA signature's encoding ----

// DER with short-form lengths, enough for these signatures.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
  // Short-form length only: content must be under 128 bytes for the single length byte to be valid
  // DER. The P-256 signatures used here stay below that.
  return Bytes{tag, static_cast<std::uint8_t>(content.size())} + content;
}

// The content of a positive INTEGER with this magnitude.
Bytes positive(const Bytes& magnitude) {
  // DER INTEGERs are two's complement, so a magnitude whose top bit is set gets a 0x00 sign byte,
  // e.g. 9a… becomes 00 9a…. front() is read, so the magnitude must not be empty.
  return (magnitude.front() & 0x80) ? Bytes{0} + magnitude : magnitude;
}

// r and s of a DER signature, as magnitudes.
std::pair<Bytes, Bytes> rsOf(const Bytes& der) {
  const unsigned char* p = der.data();
  // d2i advances p past the parsed bytes. BN_num_bytes gives the minimal length, so a sign byte in
  // the DER is dropped and each result is a bare magnitude.
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(sig, nullptr);
  const BIGNUM* r = ECDSA_SIG_get0_r(sig);
  const BIGNUM* s = ECDSA_SIG_get0_s(sig);
  Bytes rb(static_cast<std::size_t>(BN_num_bytes(r))),
      sb(static_cast<std::size_t>(BN_num_bytes(s)));
  BN_bn2bin(r, rb.data());
  BN_bn2bin(s, sb.data());
  ECDSA_SIG_free(sig);
  return {rb, sb};
}

TEST(ServerKeyExchange, ReadsTheEcdsaSignatureAsDerWithPositiveValues) {
  const Keys& k = keys();
  const Bytes params = fixtures::ecdhParams(kX25519, fixtures::publicValueOf(k.shareX25519.get()));
  const Bytes sig =
      fixtures::signParams(k.p256.get(), 0x0403, kClientRandom, kServerRandom, params);
  // sig is a good ecdsa_secp256r1_sha256 signature over the X25519 params. Every row edits its DER
  // and sends it with the same params and scheme.
  const auto [r, s] = rsOf(sig);
  // Rebuilding both INTEGERs from the magnitudes reproduces a valid DER encoding, which the rows
  // then rearrange or corrupt piece by piece.
  const Bytes rInt = tlv(0x02, positive(r)), sInt = tlv(0x02, positive(s));
  const Bytes negativeS = tlv(0x02, Bytes{0x80} + s);  // high bit set: negative
  // The SEQUENCE length is rewritten in long form: 0x81 followed by the same short length sig[1].
  // DER demands short form below 128, so this must be refused although BER would read it.
  Bytes longForm = Bytes{0x30, 0x81, sig[1]} + from(sig, 2);

  struct Row {
    const char* name;
    Bytes field;
    std::string text;  // empty: accepted; ends in ": " for the DER decoder's prefix alone
  };
  // Bytes after the first SEQUENCE are ignored. Structural faults come from the DER decoder with
  // its own detail after a fixed prefix. Zero or negative r or s gets its own text. Well-formed
  // but wrong values fail only at verification; e.g. 00 followed by 32 ff bytes is 2^256 − 1,
  // positive but above the P-256 group order.
  const std::vector<Row> rows{
      {"as signed", sig, ""},
      {"bytes after the SEQUENCE", sig + Bytes{0, 1, 2}, ""},
      {"another SEQUENCE after the SEQUENCE", sig + Bytes{0x30, 0x00}, ""},
      {"r as 33 bytes with its sign byte", tlv(0x30, rInt + sInt), ""},
      {"empty", {}, "asn1: syntax error: "},
      {"truncated", slice(sig, 0, sig.size() - 1), "asn1: syntax error: "},
      {"long-form length", longForm, "asn1: syntax error: "},
      {"a SET", tlv(0x31, rInt + sInt), "asn1: structure error: "},
      {"r as an OCTET STRING", tlv(0x30, tlv(0x04, positive(r)) + sInt), "asn1: structure error: "},
      {"only r", tlv(0x30, rInt), "asn1: syntax error: "},
      {"a third INTEGER", tlv(0x30, rInt + sInt + tlv(0x02, {1})), "asn1: syntax error: "},
      {"r with a superfluous zero", tlv(0x30, tlv(0x02, Bytes{0, 0} + r) + sInt),
       "asn1: syntax error: "},
      {"an empty INTEGER", tlv(0x30, tlv(0x02, {}) + sInt), "asn1: syntax error: "},
      {"r = 0", tlv(0x30, tlv(0x02, {0}) + sInt), kZeroOrNegative},
      {"s = 0", tlv(0x30, rInt + tlv(0x02, {0})), kZeroOrNegative},
      {"r = -1", tlv(0x30, tlv(0x02, {0xff}) + sInt), kZeroOrNegative},
      {"s negative", tlv(0x30, rInt + negativeS), kZeroOrNegative},
      {"r = s = 1", tlv(0x30, tlv(0x02, {1}) + tlv(0x02, {1})), kEcdsaVerify},
      {"r and s swapped", tlv(0x30, sInt + rInt), kEcdsaVerify},
      {"r above the order", tlv(0x30, tlv(0x02, Bytes{0} + Bytes(32, 0xff)) + sInt), kEcdsaVerify},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = process(fixtures::serverKeyExchange(params, 0x0403, row.field), kTls12,
                          kEcdheEcdsa, k.p256Cert);
    if (row.text.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().text;
    } else if (row.text.ends_with(": ")) {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().text.starts_with(row.text)) << result.error().text;
      EXPECT_GT(result.error().text.size(), row.text.size());
      EXPECT_EQ(result.error().alert, kUnexpectedMessage);
    } else {
      expectFailure(result, row.text);
    }
  }
}

// ---- ServerKeyExchange: the RSA signature's length ----

TEST(ServerKeyExchange, AnRsaSignatureMustBeAsLongAsTheModulus) {
  const Keys& k = keys();
  const Bytes params = fixtures::ecdhParams(kX25519, fixtures::publicValueOf(k.shareX25519.get()));
  // Runs once with rsa_pkcs1_sha256 at TLS 1.2 and once with MD5+SHA-1 at TLS 1.0, covering both
  // RSA signing paths.
  for (const auto& [version, scheme] :
       {std::pair<std::uint16_t, std::optional<std::uint16_t>>{kTls12, 0x0401}, {kTls10, {}}}) {
    SCOPED_TRACE(version);
    // Vary the client random until the signature's first byte is zero, so that the same value
    // can be sent one byte shorter.
    Bytes clientRandom = kClientRandom;
    Bytes sig;
    // With a 128-byte modulus whose top bit is set, a zero first byte turns up roughly once in 128
    // to 256 signatures. Ten thousand distinct randoms, set through bytes 0 and 1, make the ASSERT
    // below hold in practice.
    for (int i = 0; i < 10000; ++i) {
      clientRandom[0] = static_cast<std::uint8_t>(i);
      clientRandom[1] = static_cast<std::uint8_t>(i >> 8);
      sig = fixtures::signParams(k.rsa.get(), scheme, clientRandom, kServerRandom, params);
      if (sig[0] == 0) break;
    }
    ASSERT_EQ(sig[0], 0);
    // Passes clientRandom, not kClientRandom, because the signature was made over the varied
    // random.
    const auto run = [&](const Bytes& field) {
      return processServerKeyExchange(fixtures::serverKeyExchange(params, scheme, field), version,
                                      kEcdheRsa, k.rsaCert, clientRandom, kServerRandom);
    };
    EXPECT_TRUE(run(sig).ok());
    // The same integer one byte shorter, and then one byte longer, must both fail. The client
    // requires a signature exactly as long as the modulus, not merely one of equal numeric value.
    expectFailure(run(from(sig, 1)), kRsaVerify);
    expectFailure(run(Bytes{0} + sig), kRsaVerify);
  }
}

TEST(ServerKeyExchange, AModulusTooShortForTheDigestFailsAsABadSignature) {
  // A 512-bit modulus holds a SHA-1 DigestInfo but not a SHA-512 one (83 bytes + 11).
  const Pkey small = fixtures::rsaKey(512);
  const x509::PublicKey cert = fixtures::publicKeyOf(small.get());
  const Bytes value = fixtures::publicValueOf(keys().shareX25519.get());
  // Worked numbers: the 512-bit modulus is 64 bytes. SHA-1's 35-byte DigestInfo plus 11 padding
  // bytes is 46 and fits, while SHA-512 needs 94.
  EXPECT_TRUE(
      process(signedBody(small.get(), 0x0201, kX25519, value), kTls12, kEcdheRsa, cert).ok());
  const Bytes params = fixtures::ecdhParams(kX25519, value);
  // The 64 bytes match the modulus length, so they pass the length check and reach the digest
  // step. Even that failure must surface as the ordinary verification error.
  expectFailure(process(fixtures::serverKeyExchange(params, 0x0601, Bytes(64, 0x5a)), kTls12,
                        kEcdheRsa, cert),
                kRsaVerify);
}

// ---- ECDHE: the client's share and the premaster secret ----

void expectInternalError(const Result<ClientKeyExchange>& r, const std::string& text) {
  // ClientKeyExchange failures are expected with internal_error rather than the unexpected_message
  // used for a bad server message.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, text);
  EXPECT_EQ(r.error().alert, kInternalError);
}

TEST(EcdheKeyExchange, AgreesWithTheServerOnEveryGroup) {
  struct Row {
    const char* name;
    std::uint16_t group;
    const Pkey Keys::*server;
    std::size_t publicLength;
    std::size_t premasterLength;
  };
  // Public lengths are the uncompressed point, 1 + 2 × field bytes (65, 97 and 133 for 32, 48 and
  // 66), or the raw 32 bytes for X25519. The premaster is the shared x-coordinate at full field
  // width.
  const std::vector<Row> rows{
      {"x25519", kX25519, &Keys::shareX25519, 32, 32},
      {"P-256", kSecp256r1, &Keys::shareP256, 65, 32},
      {"P-384", kSecp384r1, &Keys::shareP384, 97, 48},
      {"P-521", kSecp521r1, &Keys::shareP521, 133, 66},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EVP_PKEY* server = (keys().*row.server).get();
    // Built directly, skipping ServerKeyExchange parsing.
    const ServerKeyShare share{row.group, fixtures::publicValueOf(server)};
    // P-521's x-coordinate has a zero first byte about half the time: the padding is exercised.
    bool leadingZero = false;
    // All 32 runs miss a zero first byte with chance about 2^-32. The size check at 66 then shows
    // the secret is left-padded, not trimmed.
    for (int i = 0; i < 32; ++i) {
      auto cke = ecdheKeyExchange(share, systemRandom);
      ASSERT_TRUE(cke.ok()) << cke.error().text;
      // The body is a 1-byte length and then the public value, e.g. 1 + 65 = 66 bytes for P-256.
      ASSERT_EQ(cke->body.size(), 1 + row.publicLength);
      EXPECT_EQ(cke->body[0], row.publicLength);
      const Bytes clientPublic = slice(cke->body, 1, row.publicLength);
      if (row.group != kX25519) {
        EXPECT_EQ(clientPublic[0], 4);
      }
      const Bytes premaster(cke->premaster.view().begin(), cke->premaster.view().end());
      ASSERT_EQ(premaster.size(), row.premasterLength);
      // The server derives its secret from its own private key and the client's value. Equality
      // shows both sides agree byte for byte.
      EXPECT_EQ(premaster, fixtures::serverSharedSecret(server, clientPublic));
      leadingZero = leadingZero || premaster[0] == 0;
    }
    if (row.group == kSecp521r1) {
      EXPECT_TRUE(leadingZero);
    }
  }
}

// Reads two characters at a time as one hex byte. An odd trailing character is ignored.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(EcdheKeyExchange, X25519MatchesTheRfc7748Example) {
  // RFC 7748 section 6.1: Alice's private key drawn from the random source, Bob as the server.
  const Bytes alicePrivate =
      hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // Returns the test vector's private key, and fails any draw not exactly 32 bytes long. Success
  // therefore also shows the client takes its X25519 scalar from one 32-byte draw.
  const Random fixed = [&](std::span<std::uint8_t> out) -> Status {
    if (out.size() != alicePrivate.size()) return fail("unexpected draw");
    std::copy(alicePrivate.begin(), alicePrivate.end(), out.begin());
    return {};
  };
  const ServerKeyShare bob{kX25519,
                           hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")};
  // The public value, behind its 1-byte length 32, and the premaster must both equal the vector's.
  auto cke = ecdheKeyExchange(bob, fixed);
  ASSERT_TRUE(cke.ok()) << cke.error().text;
  EXPECT_EQ(cke->body,
            Bytes{32} + hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(Bytes(cke->premaster.view().begin(), cke->premaster.view().end()),
            hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
}

TEST(EcdheKeyExchange, TheEphemeralKeyComesFreshFromTheRandomSource) {
  struct Row {
    std::uint16_t group;
    const Pkey Keys::*server;
  };
  for (const Row& row : {Row{kX25519, &Keys::shareX25519}, Row{kSecp256r1, &Keys::shareP256},
                         Row{kSecp384r1, &Keys::shareP384}, Row{kSecp521r1, &Keys::shareP521}}) {
    SCOPED_TRACE(row.group);
    const ServerKeyShare share{row.group, fixtures::publicValueOf((keys().*row.server).get())};
    // The same seed gives the same body and a different seed a different one. The ephemeral key
    // thus depends on the random source and on nothing else that varies between calls.
    auto a = ecdheKeyExchange(share, fixtures::countingRandom(1));
    auto b = ecdheKeyExchange(share, fixtures::countingRandom(1));
    auto c = ecdheKeyExchange(share, fixtures::countingRandom(2));
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(a->body, b->body);
    EXPECT_NE(a->body, c->body);

    // The random source's error text passes through unchanged, with internal_error.
    expectInternalError(
        ecdheKeyExchange(share, fixtures::failingRandom("getrandom: Function not implemented")),
        "getrandom: Function not implemented");
  }
}

TEST(EcdheKeyExchange, RefusesAnAllZeroX25519SecretAndUnknownGroups) {
  // u = 0 and u = 1 have small order: every clamped scalar maps them to zero.
  Bytes one(32, 0);
  one[0] = 1;
  // The third share is a valid P-256 point under group 21, which the client refuses. It fails with
  // the same text as the two small-order values.
  for (const ServerKeyShare& share :
       {ServerKeyShare{kX25519, Bytes(32, 0)}, ServerKeyShare{kX25519, one},
        ServerKeyShare{21, fixtures::publicValueOf(keys().shareP256.get())}}) {
    expectInternalError(ecdheKeyExchange(share, systemRandom), "tls: ECDHE key agreement failed");
  }
}

// ---- RSA key transport ----

// The premaster secret the server recovers from the ClientKeyExchange body.
Bytes recoveredPremaster(EVP_PKEY* server, const Bytes& body, std::size_t modulusLength) {
  // The body is a 2-byte big-endian length and then the ciphertext, exactly modulus-sized, e.g. 00
  // 80 and 128 bytes for the 1024-bit key.
  EXPECT_EQ(body.size(), 2 + modulusLength);
  EXPECT_EQ((body[0] << 8) | body[1], static_cast<int>(modulusLength));
  return fixtures::rsaDecrypt(server, from(body, 2));
}

TEST(RsaKeyExchange, EncryptsAVersionedPremasterToTheServersKey) {
  // countingRandom(0x40) supplies the premaster's 46 random bytes, 0x40 through 0x6d, after the
  // fixed 03 03 version.
  auto cke = rsaKeyExchange(keys().rsaCert, fixtures::countingRandom(0x40));
  ASSERT_TRUE(cke.ok()) << cke.error().text;
  Bytes expected{0x03, 0x03};
  for (int i = 0; i < 46; ++i) expected.push_back(static_cast<std::uint8_t>(0x40 + i));
  // Decrypting with the server's private key, and reading the client's own premaster, must give
  // the same 48 bytes.
  EXPECT_EQ(recoveredPremaster(keys().rsa.get(), cke->body, 128), expected);
  EXPECT_EQ(Bytes(cke->premaster.view().begin(), cke->premaster.view().end()), expected);
}

TEST(RsaKeyExchange, NeedsAModulusOfAtLeast59Bytes) {
  // PKCS#1 v1.5 encryption needs at least 11 padding bytes around the 48-byte premaster, so 59
  // bytes is the smallest modulus. Two 236-bit primes give 471 or 472 bits, 59 bytes. Two 232-bit
  // primes give 58 bytes, one too few, as the ASSERTs confirm.
  const Pkey fits = fixtures::smallRsaKey(236);
  const Pkey tooShort = fixtures::smallRsaKey(232);
  const x509::PublicKey fitsKey = fixtures::publicKeyOf(fits.get());
  const x509::PublicKey shortKey = fixtures::publicKeyOf(tooShort.get());
  ASSERT_EQ(fitsKey.rsaModulus.size(), 59u);
  ASSERT_EQ(shortKey.rsaModulus.size(), 58u);

  auto cke = rsaKeyExchange(fitsKey, systemRandom);
  ASSERT_TRUE(cke.ok()) << cke.error().text;
  const Bytes premaster = recoveredPremaster(fits.get(), cke->body, 59);
  ASSERT_EQ(premaster.size(), 48u);
  EXPECT_EQ(premaster[0], 0x03);
  EXPECT_EQ(premaster[1], 0x03);
  expectInternalError(rsaKeyExchange(shortKey, systemRandom),
                      "rsa: message too long for RSA key size");
}

TEST(RsaKeyExchange, TheExponentMustLieBetween2And2147483647) {
  const Bytes& n = keys().rsaCert.rsaModulus;
  struct Row {
    Bytes exponent;
    const char* text;  // null: accepted
  };
  // Worked bounds: 01 00 01 is 65537 and 7f ff ff ff is 2^31 − 1, both accepted. 80 00 00 00 is
  // 2^31 and is refused, as is any longer value. An empty exponent is reported as too small, like
  // 0 and 1.
  const std::vector<Row> rows{
      {{}, "rsa: public exponent too small"},
      {{0x00}, "rsa: public exponent too small"},
      {{0x01}, "rsa: public exponent too small"},
      {{0x02}, nullptr},
      {{0x03}, nullptr},
      {{0x01, 0x00, 0x01}, nullptr},
      {{0x7f, 0xff, 0xff, 0xff}, nullptr},
      {{0x80, 0x00, 0x00, 0x00}, "rsa: public exponent too large"},
      {{0xff, 0xff, 0xff, 0xff}, "rsa: public exponent too large"},
      {{0x01, 0x00, 0x00, 0x00, 0x01}, "rsa: public exponent too large"},
      {Bytes(16, 0xff), "rsa: public exponent too large"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.exponent.size());
    const x509::PublicKey key = fixtures::rsaPublicKey(n, row.exponent);
    auto cke = rsaKeyExchange(key, systemRandom);
    if (row.text == nullptr) {
      ASSERT_TRUE(cke.ok()) << cke.error().text;
      // The 2-byte length plus a modulus-sized ciphertext: 130 bytes here.
      EXPECT_EQ(cke->body.size(), 2 + n.size());
    } else {
      expectInternalError(cke, row.text);
    }
  }
  // With both the exponent and the modulus out of bounds, the exponent is reported.
  expectInternalError(rsaKeyExchange(fixtures::rsaPublicKey(Bytes(58, 0xc5), {1}), systemRandom),
                      "rsa: public exponent too small");
}

TEST(RsaKeyExchange, FailsInAnOrderlyWayWithoutAnRsaKeyOrRandomBytes) {
  // A P-256 key and a default PublicKey both fail the key type check with the same text.
  expectInternalError(rsaKeyExchange(keys().p256Cert, systemRandom),
                      "tls: RSA key exchange requires a RSA server public key");
  expectInternalError(rsaKeyExchange(x509::PublicKey{}, systemRandom),
                      "tls: RSA key exchange requires a RSA server public key");
  // The random source's text passes through unchanged, with internal_error.
  expectInternalError(
      rsaKeyExchange(keys().rsaCert, fixtures::failingRandom("getrandom: Bad address")),
      "getrandom: Bad address");
}

}  // namespace
}  // namespace vx::tls
