#include "tls/key_schedule.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "tls/alert.h"

namespace vx::tls {

namespace {

constexpr std::uint16_t kTls11 = 0x0302;
constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::size_t kMasterSecretLen = 48;
constexpr std::size_t kVerifyDataLen = 12;

Error cryptoFailure() { return localError(kInternalError); }

const EVP_MD* digestFor(PrfHash hash) {
  return hash == PrfHash::sha384 ? EVP_sha384() : EVP_sha256();
}

const char* digestName(PrfHash hash) { return hash == PrfHash::sha384 ? "SHA384" : "SHA256"; }

// libcrypto's HMAC, fetched once for the process.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// HMAC with one secret: the key is set once, and each computation starts from a copy of the
// keyed state.
class KeyedHmac {
 public:
  KeyedHmac(const char* digest, ByteView secret) {
    EVP_MAC* mac = hmacAlgorithm();
    if (mac == nullptr) return;
    keyed_.reset(EVP_MAC_CTX_new(mac));
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_END};
    static const std::uint8_t kNoKey = 0;  // libcrypto wants a pointer even for an empty key
    if (keyed_ && EVP_MAC_init(keyed_.get(), secret.empty() ? &kNoKey : secret.data(),
                               secret.size(), params) != 1) {
      keyed_.reset();
    }
    if (keyed_) size_ = EVP_MAC_CTX_get_mac_size(keyed_.get());
  }

  std::size_t size() const { return size_; }

  // HMAC(secret, a + b) into out, which holds size() bytes.
  bool compute(ByteView a, ByteView b, std::uint8_t* out) const {
    if (!keyed_) return false;
    const MacCtx ctx(EVP_MAC_CTX_dup(keyed_.get()), EVP_MAC_CTX_free);
    std::size_t len = 0;
    return ctx && EVP_MAC_update(ctx.get(), a.data(), a.size()) == 1 &&
           EVP_MAC_update(ctx.get(), b.data(), b.size()) == 1 &&
           EVP_MAC_final(ctx.get(), out, &len, size_) == 1 && len == size_;
  }

 private:
  MacCtx keyed_{nullptr, EVP_MAC_CTX_free};
  std::size_t size_ = 0;
};

// P_hash (RFC 5246 5): A(0) = seed, A(i) = HMAC(secret, A(i-1)); the output is
// HMAC(secret, A(1) + seed) + HMAC(secret, A(2) + seed) + ..., cut to the length of out.
Status pHash(const char* digest, ByteView secret, ByteView seed, std::span<std::uint8_t> out) {
  const KeyedHmac hmac(digest, secret);
  const std::size_t mdLen = hmac.size();
  if (mdLen == 0) return cryptoFailure();
  SecretBytes a(mdLen);  // A(i)
  SecretBytes block(mdLen);
  if (!hmac.compute(seed, {}, a.data())) return cryptoFailure();
  for (std::size_t done = 0; done < out.size(); done += mdLen) {
    if (!hmac.compute(a.view(), seed, block.data())) return cryptoFailure();
    std::copy_n(block.data(), std::min(mdLen, out.size() - done), out.begin() + done);
    if (!hmac.compute(a.view(), {}, a.data())) return cryptoFailure();
  }
  return {};
}

// RFC 2246 5: S1 and S2 are the first and last halves of the secret, sharing the middle byte
// when its length is odd; PRF = P_MD5(S1, seed) XOR P_SHA1(S2, seed).
Status prfMd5Sha1(ByteView secret, ByteView seed, std::span<std::uint8_t> out) {
  const std::size_t half = (secret.size() + 1) / 2;
  SecretBytes sha1(out.size());
  VX_TRY(pHash("MD5", secret.first(half), seed, out));
  VX_TRY(pHash("SHA1", secret.last(half), seed, sha1.span()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= sha1.data()[i];
  return {};
}

Bytes concat(ByteView a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Status digest(const EVP_MD* md, ByteView data, Bytes& out) {
  std::uint8_t buf[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), buf, &len, md, nullptr) != 1) return cryptoFailure();
  out.insert(out.end(), buf, buf + len);
  return {};
}

SecretBytes cut(Reader& keyBlock, std::size_t n) {
  ByteView part;
  keyBlock.bytes(n, part);  // the block was sized for every cut
  return SecretBytes(Bytes(part.begin(), part.end()));
}

}  // namespace

PrfHash prfHashFor(std::uint16_t version, const Suite& suite) {
  if (version < kTls12) return PrfHash::md5sha1;
  return suite.sha384 ? PrfHash::sha384 : PrfHash::sha256;
}

Status prf(PrfHash hash, ByteView secret, std::string_view label, ByteView seed,
           std::span<std::uint8_t> out) {
  const Bytes labelSeed = concat(asBytes(label), seed);
  if (hash == PrfHash::md5sha1) return prfMd5Sha1(secret, labelSeed, out);
  return pHash(digestName(hash), secret, labelSeed, out);
}

Result<Bytes> transcriptHash(PrfHash hash, ByteView transcript) {
  Bytes out;
  if (hash == PrfHash::md5sha1) {
    VX_TRY(digest(EVP_md5(), transcript, out));
    VX_TRY(digest(EVP_sha1(), transcript, out));
  } else {
    VX_TRY(digest(digestFor(hash), transcript, out));
  }
  return out;
}

Result<SecretBytes> masterSecret(PrfHash hash, ByteView premaster, ByteView clientRandom,
                                 ByteView serverRandom) {
  SecretBytes master(kMasterSecretLen);
  VX_TRY(prf(hash, premaster, "master secret", concat(clientRandom, serverRandom), master.span()));
  return master;
}

Result<SessionKeys> deriveKeys(std::uint16_t version, const Suite& suite, ByteView master,
                               ByteView clientRandom, ByteView serverRandom) {
  const bool implicitIv = suite.mac == Mac::aead || version < kTls11;
  const std::size_t ivLen = implicitIv ? suite.fixedIvLen : 0;
  SecretBytes keyBlock(2 * (suite.macKeyLen + suite.keyLen + ivLen));
  VX_TRY(prf(prfHashFor(version, suite), master, "key expansion",
             concat(serverRandom, clientRandom), keyBlock.span()));
  // RFC 5246 6.3: client MAC, server MAC, client key, server key, client IV, server IV.
  Reader r(keyBlock.view());
  SessionKeys keys;
  keys.client.macKey = cut(r, suite.macKeyLen);
  keys.server.macKey = cut(r, suite.macKeyLen);
  keys.client.key = cut(r, suite.keyLen);
  keys.server.key = cut(r, suite.keyLen);
  keys.client.iv = cut(r, ivLen);
  keys.server.iv = cut(r, ivLen);
  return keys;
}

Result<Bytes> finishedVerifyData(PrfHash hash, ByteView master, bool client, ByteView transcript) {
  auto handshakeHash = transcriptHash(hash, transcript);
  if (!handshakeHash) return std::move(handshakeHash).error();
  Bytes verifyData(kVerifyDataLen);
  VX_TRY(prf(hash, master, client ? "client finished" : "server finished", handshakeHash.value(),
             verifyData));
  return verifyData;
}

}  // namespace vx::tls
