#include "tls/cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tls/alert.h"

namespace vx::tls {

namespace {

constexpr std::size_t kTagLen = 16;           // GCM and Poly1305 tags
constexpr std::size_t kGcmExplicitNonce = 8;  // RFC 5288 section 3
constexpr std::size_t kAeadNonceLen = 12;
constexpr std::size_t kMacLen = 20;       // HMAC-SHA1
constexpr std::size_t kHashBlock = 64;    // SHA-1 compression block
constexpr std::size_t kMaxPadding = 256;  // padding_length is one byte, plus that byte itself

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Error badRecordMac() { return localError(kBadRecordMac); }
Error internalError() { return localError(kInternalError); }

// seq_num, type, version and length: the header that RFC 5246 section 6.2.3 puts in front of
// the plaintext for the MAC, and the AEAD additional data.
std::array<std::uint8_t, 13> recordHeader(std::uint64_t seq, std::uint8_t type,
                                          std::uint16_t version, std::size_t length) {
  Writer w;
  w.u64(seq);
  w.u8(type);
  w.u16(version);
  w.u16(static_cast<std::uint16_t>(length));
  std::array<std::uint8_t, 13> out{};
  std::copy_n(w.data().begin(), out.size(), out.begin());
  return out;
}

// ---- Constant-time helpers. Values are below 2^63, so the top bit of a - b is the borrow.

std::size_t ctLess(std::size_t a, std::size_t b) {
  return std::size_t{0} - ((a - b) >> (sizeof(std::size_t) * 8 - 1));
}
std::size_t ctEqual(std::size_t a, std::size_t b) { return ~(ctLess(a, b) | ctLess(b, a)); }
std::size_t ctSelect(std::size_t mask, std::size_t a, std::size_t b) {
  return (a & mask) | (b & ~mask);
}

// ---- AEAD suites: AES-GCM (RFC 5288) and ChaCha20-Poly1305 (RFC 7905).

class AeadProtection : public RecordProtection {
 public:
  // The cipher is fetched and keyed once (AES-GCM and ChaCha20-Poly1305 use the same key
  // schedule both ways); each record sets only its nonce and direction.
  AeadProtection(const EVP_CIPHER* cipher, bool explicitNonce, DirectionKeys keys)
      : explicitNonce_(explicitNonce), keys_(std::move(keys)) {
    if (ctx_ && EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, keys_.key.data(), nullptr, 1) != 1) {
      ctx_.reset();
    }
  }

  Result<Bytes> seal(std::uint8_t type, std::uint16_t version, ByteView plaintext) override {
    const std::size_t prefix = explicitNonce_ ? kGcmExplicitNonce : 0;
    Bytes out(prefix + plaintext.size() + kTagLen);
    Writer nonceExplicit;
    nonceExplicit.u64(seq_);
    if (explicitNonce_) std::copy_n(nonceExplicit.data().begin(), prefix, out.begin());
    const auto nonce = nonceFor(nonceExplicit.data());
    const auto aad = recordHeader(seq_, type, version, plaintext.size());
    std::span<std::uint8_t> body(out.data() + prefix, plaintext.size());
    std::span<std::uint8_t> tag(out.data() + prefix + plaintext.size(), kTagLen);
    if (!crypt(true, nonce, aad, plaintext, body, tag)) return internalError();
    ++seq_;
    return out;
  }

  Result<Bytes> open(std::uint8_t type, std::uint16_t version, ByteView fragment) override {
    const std::size_t prefix = explicitNonce_ ? kGcmExplicitNonce : 0;
    if (fragment.size() < prefix + kTagLen) return badRecordMac();
    const ByteView ciphertext = fragment.subspan(prefix, fragment.size() - prefix - kTagLen);
    Bytes tag(fragment.end() - kTagLen, fragment.end());
    const auto nonce = nonceFor(explicitNonce_ ? fragment.first(prefix) : ByteView());
    const auto aad = recordHeader(seq_, type, version, ciphertext.size());
    Bytes plaintext(ciphertext.size());
    if (!crypt(false, nonce, aad, ciphertext, plaintext, tag)) return badRecordMac();
    ++seq_;
    return plaintext;
  }

 private:
  // GCM: the 4-byte salt from the key block, then the record's explicit nonce. ChaCha20: the
  // 12-byte IV XORed with the sequence number, left-padded with zeros.
  std::array<std::uint8_t, kAeadNonceLen> nonceFor(ByteView explicitPart) const {
    std::array<std::uint8_t, kAeadNonceLen> nonce{};
    if (explicitNonce_) {
      std::copy(keys_.iv.view().begin(), keys_.iv.view().end(), nonce.begin());
      std::copy(explicitPart.begin(), explicitPart.end(), nonce.begin() + keys_.iv.size());
      return nonce;
    }
    std::copy(keys_.iv.view().begin(), keys_.iv.view().end(), nonce.begin());
    for (std::size_t i = 0; i < 8; ++i) {
      nonce[kAeadNonceLen - 1 - i] ^= static_cast<std::uint8_t>(seq_ >> (8 * i));
    }
    return nonce;
  }

  // Encrypts (writing the tag) or decrypts and authenticates (checking the tag).
  bool crypt(bool encrypt, ByteView nonce, ByteView aad, ByteView in, std::span<std::uint8_t> out,
             std::span<std::uint8_t> tag) {
    const CipherCtx& ctx = ctx_;
    int len = 0;
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce.data(), encrypt ? 1 : 0) !=
            1 ||
        EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
      return false;
    }
    if (!in.empty() && (EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(),
                                         static_cast<int>(in.size())) != 1 ||
                        static_cast<std::size_t>(len) != in.size())) {
      return false;
    }
    if (!encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagLen, tag.data()) != 1) {
      return false;
    }
    std::uint8_t ignored[16];
    if (EVP_CipherFinal_ex(ctx.get(), ignored, &len) != 1) return false;
    return !encrypt ||
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagLen, tag.data()) == 1;
  }

  bool explicitNonce_;
  DirectionKeys keys_;
  CipherCtx ctx_{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  std::uint64_t seq_ = 0;
};

// ---- CBC suites with HMAC-SHA1, MAC-then-encrypt (RFC 5246 section 6.2.3.2).

// HMAC-SHA1 over the record header and the data. The key is set once; each record starts from
// a copy of the keyed state.
class Hmac {
 public:
  explicit Hmac(const SecretBytes& key) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) return;
    keyed_.reset(EVP_MAC_CTX_new(mac));
    EVP_MAC_free(mac);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_END};
    if (keyed_ && EVP_MAC_init(keyed_.get(), key.data(), key.size(), params) != 1) keyed_.reset();
  }

  bool compute(ByteView header, ByteView data, std::span<std::uint8_t, kMacLen> out) const {
    if (!keyed_) return false;
    MacCtx ctx(EVP_MAC_CTX_dup(keyed_.get()), EVP_MAC_CTX_free);
    std::size_t len = 0;
    return ctx && EVP_MAC_update(ctx.get(), header.data(), header.size()) == 1 &&
           EVP_MAC_update(ctx.get(), data.data(), data.size()) == 1 &&
           EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == kMacLen;
  }

 private:
  MacCtx keyed_{nullptr, EVP_MAC_CTX_free};
};

// The number of SHA-1 compressions of HMAC's inner hash over a record of dataLen bytes: the
// ipad block, the 13-byte header and the data, then at least 9 bytes of padding and length.
std::size_t innerHashBlocks(std::size_t dataLen) {
  return (kHashBlock + 13 + dataLen + 8) / kHashBlock + 1;
}

// Runs `blocks` SHA-1 compressions over nothing that matters, so that the time spent hashing
// does not depend on how much of the record was MACed.
void burnCompressions(std::size_t blocks) {
  static const std::array<std::uint8_t, kHashBlock*((kMaxPadding + kHashBlock) / kHashBlock + 1)>
      zeros{};
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return;
  EVP_DigestUpdate(ctx.get(), zeros.data(), std::min(blocks * kHashBlock, zeros.size()));
}

// All ones when the last padByte + 1 bytes of p all equal padByte, looking at the same bytes
// whatever padByte is.
std::size_t paddingBytesMask(ByteView p, std::size_t padByte) {
  const std::size_t n = p.size();
  std::size_t diff = 0;
  for (std::size_t i = 0; i < std::min(kMaxPadding, n); ++i) {
    diff |= ctLess(i, padByte + 1) & (p[n - 1 - i] ^ padByte);
  }
  return ctEqual(diff, 0);
}

// Copies the MAC that starts at `offset` out of p, touching the same bytes for every offset in
// the range that the padding allows.
std::array<std::uint8_t, kMacLen> extractMac(ByteView p, std::size_t offset) {
  const std::size_t n = p.size();
  const std::size_t start = n > kMacLen + kMaxPadding ? n - kMacLen - kMaxPadding : 0;
  std::array<std::uint8_t, kMacLen> mac{};
  for (std::size_t j = 0; j < kMacLen; ++j) {
    for (std::size_t i = start; i < n; ++i) {
      mac[j] |= static_cast<std::uint8_t>(p[i] & ctEqual(i, offset + j));
    }
  }
  return mac;
}

class CbcProtection : public RecordProtection {
 public:
  CbcProtection(const EVP_CIPHER* cipher, bool explicitIv, DirectionKeys keys, Random random)
      : cipher_(cipher),
        block_(static_cast<std::size_t>(EVP_CIPHER_block_size(cipher))),
        explicitIv_(explicitIv),
        key_(std::move(keys.key)),
        hmac_(keys.macKey),
        chainedIv_(keys.iv.view().begin(), keys.iv.view().end()),
        random_(std::move(random)) {}
  ~CbcProtection() override { wipe(chainedIv_); }

  Result<Bytes> seal(std::uint8_t type, std::uint16_t version, ByteView plaintext) override {
    // plaintext, MAC, then padding_length + 1 bytes of value padding_length: the fewest that
    // make a whole number of blocks.
    const std::size_t padCount = block_ - (plaintext.size() + kMacLen) % block_;
    Bytes data(plaintext.begin(), plaintext.end());
    data.resize(plaintext.size() + kMacLen);
    const auto header = recordHeader(seq_, type, version, plaintext.size());
    if (!hmac_.compute(header, plaintext,
                       std::span<std::uint8_t, kMacLen>(data.data() + plaintext.size(), kMacLen))) {
      return internalError();
    }
    data.insert(data.end(), padCount, static_cast<std::uint8_t>(padCount - 1));

    Bytes out;
    Bytes iv = chainedIv_;
    if (explicitIv_) {
      // TLS 1.1 and 1.2: a fresh IV at the start of each record (RFC 4346 section 6.2.3.2).
      iv.assign(block_, 0);
      Status drawn = random_(iv);
      if (!drawn) return fail(drawn.error().text, kInternalError);
      out = iv;
    }
    Bytes ciphertext(data.size());
    if (!cbc(true, iv, data, ciphertext)) return internalError();
    if (!explicitIv_) chainedIv_.assign(ciphertext.end() - block_, ciphertext.end());
    out.insert(out.end(), ciphertext.begin(), ciphertext.end());
    ++seq_;
    return out;
  }

  Result<Bytes> open(std::uint8_t type, std::uint16_t version, ByteView fragment) override {
    const std::size_t ivLen = explicitIv_ ? block_ : 0;
    if (fragment.size() % block_ != 0 || fragment.size() < ivLen + kMacLen + 1) {
      return badRecordMac();
    }
    const Bytes iv = explicitIv_ ? Bytes(fragment.begin(), fragment.begin() + block_) : chainedIv_;
    const ByteView ciphertext = fragment.subspan(ivLen);
    Bytes p(ciphertext.size());
    if (!cbc(false, iv, ciphertext, p)) return badRecordMac();
    // TLS 1.0: the next record's IV is this record's last ciphertext block (RFC 2246 6.2.3.2).
    if (!explicitIv_) chainedIv_.assign(ciphertext.end() - block_, ciphertext.end());

    const std::size_t dataLen = checkPaddingAndMac(type, version, p);
    ++seq_;
    if (dataLen == kBad) return badRecordMac();
    p.resize(dataLen);
    return p;
  }

 private:
  static constexpr std::size_t kBad = ~std::size_t{0};

  // Returns the length of the data in the decrypted fragment p, or kBad. Bad padding and a bad
  // MAC are not told apart, and the time taken does not depend on the padding: when the
  // padding is bad the MAC is computed as if there were none (RFC 5246 6.2.3.2), the hashing
  // is topped up to the number of SHA-1 compressions that the longest possible data would
  // take (the "Lucky Thirteen" timing), the MAC is read from the same bytes wherever it lies,
  // and the results are combined without branches.
  std::size_t checkPaddingAndMac(std::uint8_t type, std::uint16_t version, ByteView p) const {
    const std::size_t n = p.size();  // at least kMacLen + 1
    const std::size_t padByte = p[n - 1];
    std::size_t good = ctLess(padByte + kMacLen, n);  // room for the padding and the MAC
    good &= paddingBytesMask(p, padByte);
    const std::size_t maxData = n - kMacLen - 1;
    const std::size_t dataLen = maxData - (padByte & good);

    std::array<std::uint8_t, kMacLen> expected{};
    const auto header = recordHeader(seq_, type, version, dataLen);
    if (!hmac_.compute(header, p.first(dataLen), expected)) return kBad;
    burnCompressions(innerHashBlocks(maxData) - innerHashBlocks(dataLen));
    const auto received = extractMac(p, dataLen);
    good &= ctEqual(
        static_cast<std::size_t>(CRYPTO_memcmp(expected.data(), received.data(), kMacLen)), 0);
    return ctSelect(good, dataLen, kBad);
  }

  // Runs the cipher over whole blocks with no padding of its own.
  bool cbc(bool encrypt, ByteView iv, ByteView in, std::span<std::uint8_t> out) const {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    int finalLen = 0;
    return ctx &&
           EVP_CipherInit_ex(ctx.get(), cipher_, nullptr, key_.data(), iv.data(),
                             encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_CipherUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) ==
               1 &&
           EVP_CipherFinal_ex(ctx.get(), out.data() + len, &finalLen) == 1 &&
           static_cast<std::size_t>(len + finalLen) == in.size();
  }

  const EVP_CIPHER* cipher_;
  std::size_t block_;
  bool explicitIv_;
  SecretBytes key_;
  Hmac hmac_;
  Bytes chainedIv_;  // TLS 1.0 only
  Random random_;
  std::uint64_t seq_ = 0;
};

const EVP_CIPHER* cipherFor(Bulk bulk) {
  switch (bulk) {
    case Bulk::aes128Gcm:
      return EVP_aes_128_gcm();
    case Bulk::aes256Gcm:
      return EVP_aes_256_gcm();
    case Bulk::chacha20Poly1305:
      return EVP_chacha20_poly1305();
    case Bulk::aes128Cbc:
      return EVP_aes_128_cbc();
    case Bulk::aes256Cbc:
      return EVP_aes_256_cbc();
    case Bulk::tripleDesCbc:
      return EVP_des_ede3_cbc();
    case Bulk::rc4:
      break;
  }
  return nullptr;
}

// Whether the keys have the lengths that the cipher, the nonce scheme and the MAC need.
bool keysFit(const EVP_CIPHER* cipher, bool aead, bool explicitIv, const DirectionKeys& keys) {
  if (keys.key.size() != static_cast<std::size_t>(EVP_CIPHER_key_length(cipher))) return false;
  if (aead) {
    const bool gcm = EVP_CIPHER_mode(cipher) == EVP_CIPH_GCM_MODE;
    return keys.iv.size() == (gcm ? kAeadNonceLen - kGcmExplicitNonce : kAeadNonceLen);
  }
  const auto block = static_cast<std::size_t>(EVP_CIPHER_block_size(cipher));
  return keys.macKey.size() == kMacLen && (explicitIv || keys.iv.size() == block);
}

}  // namespace

std::unique_ptr<RecordProtection> makeProtection(const Suite& suite, std::uint16_t version,
                                                 DirectionKeys keys, Random random) {
  const EVP_CIPHER* cipher = cipherFor(suite.bulk);
  if (cipher == nullptr) return nullptr;
  const bool aead = suite.mac == Mac::aead;
  // The CBC suites with HMAC-SHA256 are in the table but never offered.
  if (!aead && suite.mac != Mac::sha1) return nullptr;
  const bool explicitIv = version >= 0x0302;
  if (!keysFit(cipher, aead, explicitIv, keys)) return nullptr;
  if (aead) {
    const bool gcm = EVP_CIPHER_mode(cipher) == EVP_CIPH_GCM_MODE;
    return std::make_unique<AeadProtection>(cipher, gcm, std::move(keys));
  }
  return std::make_unique<CbcProtection>(cipher, explicitIv, std::move(keys), std::move(random));
}

}  // namespace vx::tls
