#include "tls/key_exchange.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "tls/alert.h"
#include "x509/der.h"

namespace vx::tls {

namespace {

constexpr char kInvalidMessage[] = "tls: invalid ServerKeyExchange message";
constexpr char kUnsupportedCurve[] = "tls: server selected unsupported curve";
constexpr char kBadX25519[] = "tls: bad X25519 public value";
constexpr char kRsaVerifyFailed[] = "rsa: verification error";
constexpr char kEcdsaVerifyFailed[] = "tls: ECDSA verification failure";
constexpr char kEcdheFailed[] = "tls: ECDHE key agreement failed";
constexpr char kRsaEncryptFailed[] = "rsa: encryption error";

constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::uint8_t kNamedCurve = 3;  // ECCurveType named_curve, RFC 8422 section 5.4
constexpr std::uint8_t kUncompressed = 4;

template <auto F>
struct Free {
  template <class T>
  void operator()(T* p) const {
    F(p);
  }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Free<BN_free>>;
using SecretBignum = std::unique_ptr<BIGNUM, Free<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, Free<EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, Free<EC_POINT_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG_free>>;
void freeEncoding(unsigned char* p) { OPENSSL_free(p); }
using Encoding = std::unique_ptr<unsigned char, Free<freeEncoding>>;

// Failures of libcrypto leave entries on the thread's error queue; nothing here reads them, so
// they are dropped when the operation ends rather than left for an unrelated caller to find.
struct ClearErrorsOnExit {
  ~ClearErrorsOnExit() { ERR_clear_error(); }
};

Error skeError(std::string text) { return fail(std::move(text), kUnexpectedMessage); }
Error ckeError(std::string text) { return fail(std::move(text), kInternalError); }

// The failure of another layer (the DER decoder, the random source), text unchanged.
Error withAlert(Error e, std::uint8_t alert) {
  e.alert = alert;
  return e;
}

// The NIST curves of RFC 8422 section 5.1.1; x25519 is handled apart.
struct Curve {
  std::uint16_t group;
  int nid;
  std::size_t fieldBytes;  // length of one coordinate and of the premaster secret
};

constexpr std::array<Curve, 3> kCurves{{
    {kSecp256r1, NID_X9_62_prime256v1, 32},
    {kSecp384r1, NID_secp384r1, 48},
    {kSecp521r1, NID_secp521r1, 66},
}};

const Curve* findCurve(std::uint16_t group) {
  for (const Curve& c : kCurves) {
    if (c.group == group) return &c;
  }
  return nullptr;
}

// The TLS 1.2 SignatureAndHashAlgorithm values accepted for each signature kind (RFC 5246
// section 7.4.1.4.1, RFC 8422 section 5.1.3).
struct SignatureScheme {
  std::uint16_t code;
  KeyExchange kex;
  const EVP_MD* (*hash)();
};

constexpr std::array<SignatureScheme, 8> kSchemes{{
    {0x0201, KeyExchange::ecdheRsa, EVP_sha1},
    {0x0401, KeyExchange::ecdheRsa, EVP_sha256},
    {0x0501, KeyExchange::ecdheRsa, EVP_sha384},
    {0x0601, KeyExchange::ecdheRsa, EVP_sha512},
    {0x0203, KeyExchange::ecdheEcdsa, EVP_sha1},
    {0x0403, KeyExchange::ecdheEcdsa, EVP_sha256},
    {0x0503, KeyExchange::ecdheEcdsa, EVP_sha384},
    {0x0603, KeyExchange::ecdheEcdsa, EVP_sha512},
}};

const SignatureScheme* findScheme(std::uint16_t code, KeyExchange kex) {
  for (const SignatureScheme& s : kSchemes) {
    if (s.code == code && s.kex == kex) return &s;
  }
  return nullptr;
}

// Big-endian magnitude without its leading zero bytes.
ByteView significant(ByteView b) {
  while (!b.empty() && b.front() == 0) b = b.subspan(1);
  return b;
}

// The group names under which libcrypto's EC key management knows the parsed curves.
const char* curveName(x509::Curve curve) {
  switch (curve) {
    case x509::Curve::p224:
      return "P-224";
    case x509::Curve::p256:
      return "P-256";
    case x509::Curve::p384:
      return "P-384";
    case x509::Curve::p521:
      return "P-521";
    case x509::Curve::none:
      break;
  }
  return nullptr;
}

// A big-endian magnitude in the host order that OSSL_PARAM's unsigned integers take.
Bytes hostOrder(ByteView bigEndian) {
  Bytes out(bigEndian.rbegin(), bigEndian.rend());
  if (out.empty()) out.push_back(0);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  std::reverse(out.begin(), out.end());
#endif
  return out;
}

// The leaf's key as a libcrypto object, imported from the parsed components: the key that
// d2i_PUBKEY would decode from the SubjectPublicKeyInfo (the parser accepts rsaEncryption keys and
// uncompressed points on named curves only), without libcrypto's search for a decoder.
Pkey parsePublicKey(const x509::PublicKey& key) {
  const char* type = key.type == x509::KeyType::rsa ? "RSA" : "EC";
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* pkey = nullptr;
  if (key.type == x509::KeyType::rsa) {
    Bytes n = hostOrder(key.rsaModulus);
    Bytes e = hostOrder(key.rsaExponent);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, n.data(), n.size()),
                           OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, e.data(), e.size()),
                           OSSL_PARAM_END};
    EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params);
    return Pkey(pkey);
  }
  const char* group = curveName(key.curve);
  if (key.type != x509::KeyType::ecdsa || group == nullptr) return nullptr;
  Bytes point = key.ecPoint;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_END};
  EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params);
  return Pkey(pkey);
}

// ---- The server's public value ----

// An uncompressed point (SEC 1 section 2.3.3) whose coordinates are field elements, that is
// below the prime, and which satisfies the curve equation. Setting affine coordinates reduces
// them modulo p, so the range is checked first.
bool validPoint(const Curve& curve, ByteView point) {
  if (point.size() != 1 + 2 * curve.fieldBytes || point[0] != kUncompressed) return false;
  const EcGroup group(EC_GROUP_new_by_curve_name(curve.nid));
  const BnCtx ctx(BN_CTX_new());
  const Bignum p(BN_new());
  const ByteView xBytes = point.subspan(1, curve.fieldBytes);
  const ByteView yBytes = point.subspan(1 + curve.fieldBytes);
  const Bignum x(BN_bin2bn(xBytes.data(), static_cast<int>(xBytes.size()), nullptr));
  const Bignum y(BN_bin2bn(yBytes.data(), static_cast<int>(yBytes.size()), nullptr));
  if (!group || !ctx || !p || !x || !y) return false;
  if (EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, ctx.get()) != 1) return false;
  if (BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0) return false;
  const EcPoint q(EC_POINT_new(group.get()));
  return q &&
         EC_POINT_set_affine_coordinates(group.get(), q.get(), x.get(), y.get(), ctx.get()) == 1 &&
         EC_POINT_is_on_curve(group.get(), q.get(), ctx.get()) == 1;
}

Status checkPublicValue(std::uint16_t group, ByteView value) {
  if (group == kX25519) {
    if (value.size() != 32) return skeError(kBadX25519);
    return {};
  }
  const Curve* curve = findCurve(group);
  if (curve == nullptr) return skeError(kUnsupportedCurve);
  if (!validPoint(*curve, value)) return skeError(kInvalidMessage);
  return {};
}

// ---- The signature over the parameters ----

// client_random + server_random + ServerECDHParams, the input of the signature (RFC 8422
// section 5.4).
struct SignedParams {
  ByteView clientRandom;
  ByteView serverRandom;
  ByteView params;
};

bool hashInto(const EVP_MD* md, const SignedParams& in, Bytes& out) {
  const MdCtx ctx(EVP_MD_CTX_new());
  unsigned int len = 0;
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), in.clientRandom.data(), in.clientRandom.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), in.serverRandom.data(), in.serverRandom.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), in.params.data(), in.params.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) {
    return false;
  }
  out.insert(out.end(), digest.begin(), digest.begin() + len);
  return true;
}

// RSASSA-PKCS1-v1_5 (RFC 8017 section 8.2.2). With a hash, the digest is wrapped in its
// DigestInfo; without one (TLS 1.0 and 1.1, RFC 2246 section 7.4.3) the 36-byte MD5 and SHA-1
// digest is compared as it stands.
Status verifyRsa(const x509::PublicKey& key, const EVP_MD* hash, ByteView digest,
                 ByteView signature) {
  const Pkey pkey = parsePublicKey(key);
  if (!pkey) return skeError(kRsaVerifyFailed);
  // Step 1 of the verification: the signature is exactly as long as the modulus.
  if (signature.size() != static_cast<std::size_t>(EVP_PKEY_get_size(pkey.get()))) {
    return skeError(kRsaVerifyFailed);
  }
  const PkeyCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      (hash != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), hash) != 1) ||
      EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(),
                      digest.size()) != 1) {
    return skeError(kRsaVerifyFailed);
  }
  return {};
}

// One INTEGER with a minimal encoding; its content.
Result<ByteView> readInteger(Reader& in) {
  auto e = x509::der::readTagged(in, x509::der::kInteger);
  if (!e) return withAlert(std::move(e).error(), kUnexpectedMessage);
  auto valid = x509::der::checkInteger(e->content);
  if (!valid) return withAlert(std::move(valid).error(), kUnexpectedMessage);
  return e->content;
}

// Ecdsa-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }   (RFC 3279 section 2.2.3)
// Bytes after the SEQUENCE are not looked at.
Result<EcdsaSig> parseEcdsaSignature(ByteView field) {
  Reader in(field);
  auto seq = x509::der::readTagged(in, x509::der::kSequence);
  if (!seq) return withAlert(std::move(seq).error(), kUnexpectedMessage);
  Reader body(seq->content);
  auto r = readInteger(body);
  if (!r) return std::move(r).error();
  auto s = readInteger(body);
  if (!s) return std::move(s).error();
  auto end = x509::der::expectEnd(body);
  if (!end) return withAlert(std::move(end).error(), kUnexpectedMessage);
  if (x509::der::integerSign(*r) <= 0 || x509::der::integerSign(*s) <= 0) {
    return skeError("tls: ECDSA signature contained zero or negative values");
  }
  EcdsaSig sig(ECDSA_SIG_new());
  BIGNUM* rn = BN_bin2bn(r->data(), static_cast<int>(r->size()), nullptr);
  BIGNUM* sn = BN_bin2bn(s->data(), static_cast<int>(s->size()), nullptr);
  if (!sig || rn == nullptr || sn == nullptr || ECDSA_SIG_set0(sig.get(), rn, sn) != 1) {
    BN_free(rn);
    BN_free(sn);
    return skeError(kEcdsaVerifyFailed);
  }
  return sig;
}

// ECDSA over the digest as it is, whatever the curve (a longer digest is truncated to the
// order's length by the algorithm itself, SEC 1 section 4.1.4).
Status verifyEcdsa(const x509::PublicKey& key, ByteView digest, ByteView signature) {
  auto sig = parseEcdsaSignature(signature);
  if (!sig) return std::move(sig).error();
  // The field may carry bytes after the SEQUENCE; libcrypto is given a clean encoding.
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(sig->get(), &der);
  const Encoding owned(der);
  const Pkey pkey = parsePublicKey(key);
  const PkeyCtx ctx(pkey ? EVP_PKEY_CTX_new(pkey.get(), nullptr) : nullptr);
  if (derLen <= 0 || !ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), digest.data(),
                      digest.size()) != 1) {
    return skeError(kEcdsaVerifyFailed);
  }
  return {};
}

// The signature covers the parameters with the hash the scheme names (TLS 1.2), or SHA-1 for
// ECDSA and MD5 with SHA-1 for RSA before TLS 1.2 (RFC 4492 section 5.4, RFC 2246 7.4.3).
Status verifyParams(KeyExchange kex, const SignatureScheme* scheme, const x509::PublicKey& key,
                    const SignedParams& in, ByteView signature) {
  Bytes digest;
  if (kex == KeyExchange::ecdheRsa) {
    if (key.type != x509::KeyType::rsa) {
      return skeError("tls: ECDHE RSA requires a RSA server public key");
    }
    const bool hashed = scheme != nullptr
                            ? hashInto(scheme->hash(), in, digest)
                            : hashInto(EVP_md5(), in, digest) && hashInto(EVP_sha1(), in, digest);
    if (!hashed) return skeError(kRsaVerifyFailed);
    return verifyRsa(key, scheme != nullptr ? scheme->hash() : nullptr, digest, signature);
  }
  if (key.type != x509::KeyType::ecdsa) {
    return skeError("tls: ECDHE ECDSA requires a ECDSA server public key");
  }
  if (!hashInto(scheme != nullptr ? scheme->hash() : EVP_sha1(), in, digest)) {
    return skeError(kEcdsaVerifyFailed);
  }
  return verifyEcdsa(key, digest, signature);
}

// ---- The client's ephemeral key ----

Bytes publicValueMessage(ByteView publicValue) {
  Writer w;
  {
    auto field = w.prefixed8();
    w.bytes(publicValue);
  }
  return w.take();
}

// X25519 (RFC 7748): the private key is 32 random bytes. libcrypto refuses a shared secret of
// all zeros (a small-order peer value), which RFC 7748 section 6.1 allows a party to check.
Result<ClientKeyExchange> x25519Exchange(ByteView serverValue, const Random& random) {
  SecretBytes priv(32);
  auto drawn = random(priv.span());
  if (!drawn) return withAlert(std::move(drawn).error(), kInternalError);
  const Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), priv.size()));
  const Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, serverValue.data(),
                                              serverValue.size()));
  std::array<std::uint8_t, 32> pub{};
  std::size_t pubLen = pub.size();
  if (!own || !peer || EVP_PKEY_get_raw_public_key(own.get(), pub.data(), &pubLen) != 1) {
    return ckeError(kEcdheFailed);
  }
  const PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  SecretBytes premaster(32);
  std::size_t len = premaster.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), premaster.data(), &len) != 1 || len != premaster.size()) {
    return ckeError(kEcdheFailed);
  }
  return ClientKeyExchange{publicValueMessage(pub), std::move(premaster)};
}

// A private scalar in [1, n-1] from 64 more random bits than the order has, reduced modulo n-1
// and incremented (FIPS 186-4 appendix B.4.1), so a failing random source is the only failure.
Result<SecretBignum> randomScalar(const Curve& curve, const EC_GROUP* group, BN_CTX* ctx,
                                  const Random& random) {
  SecretBytes extra(curve.fieldBytes + 8);
  auto drawn = random(extra.span());
  if (!drawn) return withAlert(std::move(drawn).error(), kInternalError);
  SecretBignum d(BN_secure_new());
  const Bignum nMinus1(BN_dup(EC_GROUP_get0_order(group)));
  const SecretBignum c(BN_bin2bn(extra.data(), static_cast<int>(extra.size()), nullptr));
  if (!d || !nMinus1 || !c) return ckeError(kEcdheFailed);
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  BN_set_flags(c.get(), BN_FLG_CONSTTIME);
  if (BN_sub_word(nMinus1.get(), 1) != 1 || BN_mod(d.get(), c.get(), nMinus1.get(), ctx) != 1 ||
      BN_add_word(d.get(), 1) != 1) {
    return ckeError(kEcdheFailed);
  }
  return d;
}

// ECDH on a NIST curve (SEC 1 section 3.3.1): the premaster secret is the x-coordinate of d*Q
// as a field element, left-padded to the field's length (RFC 8422 section 5.10).
Result<ClientKeyExchange> nistExchange(const Curve& curve, ByteView serverValue,
                                       const Random& random) {
  const EcGroup group(EC_GROUP_new_by_curve_name(curve.nid));
  const BnCtx ctx(BN_CTX_secure_new());
  if (!group || !ctx) return ckeError(kEcdheFailed);
  auto d = randomScalar(curve, group.get(), ctx.get(), random);
  if (!d) return std::move(d).error();
  const EcPoint own(EC_POINT_new(group.get()));
  const EcPoint peer(EC_POINT_new(group.get()));
  const EcPoint shared(EC_POINT_new(group.get()));
  const Bignum x(BN_new());
  Bytes pub(1 + 2 * curve.fieldBytes);
  SecretBytes premaster(curve.fieldBytes);
  if (!own || !peer || !shared || !x ||
      EC_POINT_mul(group.get(), own.get(), d->get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), own.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(),
                         pub.size(), ctx.get()) != pub.size() ||
      EC_POINT_oct2point(group.get(), peer.get(), serverValue.data(), serverValue.size(),
                         ctx.get()) != 1 ||
      EC_POINT_mul(group.get(), shared.get(), nullptr, peer.get(), d->get(), ctx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), shared.get(), x.get(), nullptr, ctx.get()) !=
          1 ||
      BN_bn2binpad(x.get(), premaster.data(), static_cast<int>(premaster.size())) < 0) {
    BN_clear(x.get());
    return ckeError(kEcdheFailed);
  }
  BN_clear(x.get());
  return ClientKeyExchange{publicValueMessage(pub), std::move(premaster)};
}

// ---- RSA key transport ----

// The encryptor's own limits on the key, checked before anything is encrypted.
Status checkRsaKey(const x509::PublicKey& key) {
  const ByteView e = significant(key.rsaExponent);
  std::uint64_t exponent = 0;
  for (std::uint8_t b : e.first(std::min<std::size_t>(e.size(), 5))) exponent = exponent << 8 | b;
  if (e.size() > 4 || exponent > 0x7fffffff) return ckeError("rsa: public exponent too large");
  if (exponent < 2) return ckeError("rsa: public exponent too small");
  // RSAES-PKCS1-v1_5 needs 11 bytes of padding around the message (RFC 8017 section 7.2.1).
  if (significant(key.rsaModulus).size() < 48 + 11) {
    return ckeError("rsa: message too long for RSA key size");
  }
  return {};
}

Result<Bytes> rsaEncrypt(const x509::PublicKey& key, ByteView message) {
  const Pkey pkey = parsePublicKey(key);
  const PkeyCtx ctx(pkey ? EVP_PKEY_CTX_new(pkey.get(), nullptr) : nullptr);
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
    return ckeError(kRsaEncryptFailed);
  }
  Bytes out(len);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, message.data(), message.size()) != 1) {
    return ckeError(kRsaEncryptFailed);
  }
  out.resize(len);
  return out;
}

}  // namespace

Result<ServerKeyShare> processServerKeyExchange(ByteView body, std::uint16_t version,
                                                const Suite& suite, const x509::PublicKey& key,
                                                ByteView clientRandom, ByteView serverRandom) {
  const ClearErrorsOnExit clearErrors;
  if (suite.kex == KeyExchange::rsa) return skeError("tls: unexpected ServerKeyExchange");
  // ServerECDHParams (RFC 8422 section 5.4): curve type, named group, 1-byte-length point.
  Reader in(body);
  std::uint8_t curveType = 0;
  std::uint16_t group = 0;
  Reader publicValue;
  if (body.size() < 4) return skeError(kInvalidMessage);
  if (!in.u8(curveType) || curveType != kNamedCurve) return skeError(kUnsupportedCurve);
  if (!in.u16(group) || !in.prefixed8(publicValue) || in.remaining() < 2) {
    return skeError(kInvalidMessage);
  }
  VX_TRY(checkPublicValue(group, publicValue.all()));
  const SignedParams params{clientRandom, serverRandom, body.first(in.offset())};

  const SignatureScheme* scheme = nullptr;
  if (version >= kTls12) {
    std::uint16_t code = 0;
    if (!in.u16(code)) return skeError(kInvalidMessage);
    scheme = findScheme(code, suite.kex);
    if (scheme == nullptr || in.remaining() < 2) return skeError(kInvalidMessage);
  }
  Reader signature;
  if (!in.prefixed16(signature) || !in.empty()) return skeError(kInvalidMessage);
  VX_TRY(verifyParams(suite.kex, scheme, key, params, signature.all()));
  return ServerKeyShare{group, Bytes(publicValue.all().begin(), publicValue.all().end())};
}

Result<ClientKeyExchange> ecdheKeyExchange(const ServerKeyShare& server, const Random& random) {
  const ClearErrorsOnExit clearErrors;
  if (server.group == kX25519 && server.publicValue.size() == 32) {
    return x25519Exchange(server.publicValue, random);
  }
  const Curve* curve = findCurve(server.group);
  if (curve == nullptr) return ckeError(kEcdheFailed);
  return nistExchange(*curve, server.publicValue, random);
}

Result<ClientKeyExchange> rsaKeyExchange(const x509::PublicKey& key, const Random& random) {
  const ClearErrorsOnExit clearErrors;
  if (key.type != x509::KeyType::rsa) {
    return ckeError("tls: RSA key exchange requires a RSA server public key");
  }
  // The version is the one the ClientHello offered (RFC 5246 section 7.4.7.1).
  SecretBytes premaster(48);
  premaster.data()[0] = 0x03;
  premaster.data()[1] = 0x03;
  auto drawn = random(premaster.span().subspan(2));
  if (!drawn) return withAlert(std::move(drawn).error(), kInternalError);
  VX_TRY(checkRsaKey(key));
  auto ciphertext = rsaEncrypt(key, premaster.view());
  if (!ciphertext) return std::move(ciphertext).error();
  Writer w;
  {
    auto field = w.prefixed16();
    w.bytes(*ciphertext);
  }
  return ClientKeyExchange{w.take(), std::move(premaster)};
}

}  // namespace vx::tls
