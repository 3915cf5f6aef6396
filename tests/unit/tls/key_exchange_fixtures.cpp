#include "key_exchange_fixtures.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace vx::tls::fixtures {

namespace {

template <auto F>
struct Free {
  template <class T>
  void operator()(T* p) const {
    F(p);
  }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Free<BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, Free<EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, Free<EC_POINT_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM_free>>;

// Fixtures are set-up code: a libcrypto failure here is a broken test, not a case under test.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fixture failed: ") + what);
}

Bytes bnBytes(const BIGNUM* bn) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return out;
}

Bytes bnPadded(const BIGNUM* bn, std::size_t len) {
  Bytes out(len);
  require(BN_bn2binpad(bn, out.data(), static_cast<int>(len)) >= 0, "BN_bn2binpad");
  return out;
}

Bignum bnOf(const Bytes& b) {
  return Bignum(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

Bytes spkiOf(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  require(len > 0, "i2d_PUBKEY");
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

Pkey fromParams(const char* type, int selection, OSSL_PARAM* params) {
  const PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1) {
    return nullptr;
  }
  return Pkey(key);
}

Bytes concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

const char* schemeHash(std::uint16_t scheme) {
  switch (scheme >> 8) {
    case 2:
      return "SHA1";
    case 4:
      return "SHA256";
    case 5:
      return "SHA384";
    case 6:
      return "SHA512";
  }
  throw std::runtime_error("fixture: no hash for scheme");
}

}  // namespace

Pkey rsaKey(unsigned bits) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
  require(key != nullptr, "RSA keygen");
  return key;
}

Pkey ecKey(const char* curve) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  require(key != nullptr, "EC keygen");
  return key;
}

Pkey x25519Key() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  require(key != nullptr, "X25519 keygen");
  return key;
}

Pkey smallRsaKey(int primeBits) {
  const BnCtx ctx(BN_CTX_new());
  const Bignum e(BN_new()), p(BN_new()), q(BN_new()), n(BN_new()), phi(BN_new()), d(BN_new());
  const Bignum p1(BN_new()), q1(BN_new());
  require(ctx && e && p && q && n && phi && d && p1 && q1 && BN_set_word(e.get(), 65537) == 1,
          "bignums");
  for (;;) {
    require(BN_generate_prime_ex(p.get(), primeBits, 0, nullptr, nullptr, nullptr) == 1 &&
                BN_generate_prime_ex(q.get(), primeBits, 0, nullptr, nullptr, nullptr) == 1,
            "primes");
    require(BN_mul(n.get(), p.get(), q.get(), ctx.get()) == 1 &&
                BN_sub(p1.get(), p.get(), BN_value_one()) &&
                BN_sub(q1.get(), q.get(), BN_value_one()) &&
                BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) == 1,
            "modulus");
    if (BN_cmp(p.get(), q.get()) != 0 &&
        BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) != nullptr) {
      break;
    }
  }
  const ParamBld bld(OSSL_PARAM_BLD_new());
  require(bld && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) == 1,
          "RSA params");
  const Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  Pkey key = fromParams("RSA", EVP_PKEY_KEYPAIR, params.get());
  require(key != nullptr, "RSA fromdata");
  return key;
}

x509::PublicKey rsaPublicKey(const Bytes& modulus, const Bytes& exponent) {
  x509::PublicKey out;
  out.type = x509::KeyType::rsa;
  const Bignum n = bnOf(modulus), e = bnOf(exponent);
  out.rsaModulus = bnBytes(n.get());
  out.rsaExponent = bnBytes(e.get());
  const ParamBld bld(OSSL_PARAM_BLD_new());
  require(bld && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
              OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1,
          "RSA params");
  const Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  const Pkey key = fromParams("RSA", EVP_PKEY_PUBLIC_KEY, params.get());
  if (key) {
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key.get(), &der);
    if (len > 0) out.spki.assign(der, der + len);
    OPENSSL_free(der);
  }
  return out;
}

x509::PublicKey publicKeyOf(EVP_PKEY* key) {
  x509::PublicKey out;
  out.spki = spkiOf(key);
  if (EVP_PKEY_is_a(key, "RSA")) {
    out.type = x509::KeyType::rsa;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    require(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1,
            "RSA n, e");
    out.rsaModulus = bnBytes(n);
    out.rsaExponent = bnBytes(e);
    BN_free(n);
    BN_free(e);
  } else if (EVP_PKEY_is_a(key, "EC")) {
    out.type = x509::KeyType::ecdsa;
    const int bits = EVP_PKEY_get_bits(key);
    out.curve = bits == 256   ? x509::Curve::p256
                : bits == 384 ? x509::Curve::p384
                : bits == 521 ? x509::Curve::p521
                              : x509::Curve::none;
    out.ecPoint = publicValueOf(key);
  }
  return out;
}

Bytes publicValueOf(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "X25519")) {
    Bytes out(32);
    std::size_t len = out.size();
    require(EVP_PKEY_get_raw_public_key(key, out.data(), &len) == 1 && len == 32, "X25519 pub");
    return out;
  }
  Bytes out(200);
  std::size_t len = 0;
  require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                          &len) == 1,
          "EC pub");
  out.resize(len);
  return out;
}

Bytes ecdhParams(std::uint16_t group, const Bytes& publicValue) {
  Bytes out{3, static_cast<std::uint8_t>(group >> 8), static_cast<std::uint8_t>(group),
            static_cast<std::uint8_t>(publicValue.size())};
  out.insert(out.end(), publicValue.begin(), publicValue.end());
  return out;
}

Bytes signWith(EVP_PKEY* key, const char* digest, const Bytes& message) {
  const MdCtx ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  require(
      ctx &&
          EVP_DigestSignInit_ex(ctx.get(), nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
          EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) == 1,
      "sign init");
  Bytes sig(len);
  require(EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) == 1, "sign");
  sig.resize(len);
  return sig;
}

Bytes signParams(EVP_PKEY* key, std::optional<std::uint16_t> scheme, const Bytes& clientRandom,
                 const Bytes& serverRandom, const Bytes& params) {
  const char* digest = scheme                      ? schemeHash(*scheme)
                       : EVP_PKEY_is_a(key, "RSA") ? "MD5-SHA1"
                                                   : "SHA1";
  return signWith(key, digest, concat({&clientRandom, &serverRandom, &params}));
}

Bytes serverKeyExchange(const Bytes& params, std::optional<std::uint16_t> scheme,
                        const Bytes& signature) {
  Writer w;
  w.bytes(params);
  if (scheme) w.u16(*scheme);
  {
    auto field = w.prefixed16();
    w.bytes(signature);
  }
  return w.take();
}

Bytes serverSharedSecret(EVP_PKEY* server, const Bytes& clientPublic) {
  Pkey peer;
  if (EVP_PKEY_is_a(server, "X25519")) {
    peer.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, clientPublic.data(),
                                           clientPublic.size()));
  } else {
    char group[64];
    std::size_t groupLen = 0;
    require(EVP_PKEY_get_utf8_string_param(server, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                           &groupLen) == 1,
            "group name");
    const ParamBld bld(OSSL_PARAM_BLD_new());
    require(
        bld &&
            OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                             clientPublic.data(), clientPublic.size()) == 1,
        "EC params");
    const Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    peer = fromParams("EC", EVP_PKEY_PUBLIC_KEY, params.get());
  }
  require(peer != nullptr, "peer key");
  const PkeyCtx ctx(EVP_PKEY_CTX_new(server, nullptr));
  std::size_t len = 0;
  require(ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
              EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
              EVP_PKEY_derive(ctx.get(), nullptr, &len) == 1,
          "derive init");
  Bytes out(len);
  require(EVP_PKEY_derive(ctx.get(), out.data(), &len) == 1, "derive");
  out.resize(len);
  return out;
}

Bytes rsaDecrypt(EVP_PKEY* key, const Bytes& ciphertext) {
  const PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t len = 0;
  require(ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_decrypt(ctx.get(), nullptr, &len, ciphertext.data(), ciphertext.size()) == 1,
          "decrypt init");
  Bytes out(len);
  require(EVP_PKEY_decrypt(ctx.get(), out.data(), &len, ciphertext.data(), ciphertext.size()) == 1,
          "decrypt");
  out.resize(len);
  return out;
}

OutOfFieldPoint outOfFieldPoint(const char* curve) {
  const EcGroup group(EC_GROUP_new_by_curve_name(EC_curve_nist2nid(curve)));
  const BnCtx ctx(BN_CTX_new());
  const Bignum p(BN_new()), x(BN_new()), y(BN_new()), shifted(BN_new());
  const EcPoint point(group ? EC_POINT_new(group.get()) : nullptr);
  require(group && ctx && p && x && y && shifted && point &&
              EC_GROUP_get_curve(group.get(), p.get(), nullptr, nullptr, ctx.get()) == 1,
          "curve");
  const std::size_t field = static_cast<std::size_t>(BN_num_bytes(p.get()));
  // The smallest x that is the abscissa of a point, so that x + p still fits the field's length.
  for (BN_ULONG k = 0;; ++k) {
    require(BN_set_word(x.get(), k) == 1, "x");
    if (EC_POINT_set_compressed_coordinates(group.get(), point.get(), x.get(), 0, ctx.get()) == 1)
      break;
  }
  require(
      EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()) == 1,
      "affine");
  const Bytes prefix{4};
  OutOfFieldPoint out;
  const Bytes xb = bnPadded(x.get(), field), yb = bnPadded(y.get(), field);
  out.reduced = concat({&prefix, &xb, &yb});
  require(BN_add(shifted.get(), x.get(), p.get()) == 1 &&
              static_cast<std::size_t>(BN_num_bytes(shifted.get())) <= field,
          "x + p");
  const Bytes xAbove = bnPadded(shifted.get(), field);
  out.xAbove = concat({&prefix, &xAbove, &yb});
  require(BN_add(shifted.get(), y.get(), p.get()) == 1, "y + p");
  if (static_cast<std::size_t>(BN_num_bytes(shifted.get())) <= field) {
    const Bytes yAbove = bnPadded(shifted.get(), field);
    out.yAbove = concat({&prefix, &xb, &yAbove});
  }
  return out;
}

Random countingRandom(std::uint8_t seed) {
  auto next = std::make_shared<std::uint8_t>(seed);
  return [next](std::span<std::uint8_t> out) -> Status {
    for (std::uint8_t& b : out) b = (*next)++;
    return {};
  };
}

Random failingRandom(std::string text) {
  return [text](std::span<std::uint8_t>) -> Status { return fail(text); };
}

}  // namespace vx::tls::fixtures
