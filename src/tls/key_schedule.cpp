#include "tls/key_schedule.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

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

bool hmac(const EVP_MD* md, ByteView key, ByteView data, std::uint8_t* out) {
  static const std::uint8_t kNoKey = 0;  // libcrypto wants a pointer even for an empty key
  unsigned len = 0;
  return HMAC(md, key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), data.data(),
              data.size(), out, &len) != nullptr;
}

// P_hash (RFC 5246 5): A(0) = seed, A(i) = HMAC(secret, A(i-1)); the output is
// HMAC(secret, A(1) + seed) + HMAC(secret, A(2) + seed) + ..., cut to the length of out.
Status pHash(const EVP_MD* md, ByteView secret, ByteView seed, std::span<std::uint8_t> out) {
  const std::size_t mdLen = static_cast<std::size_t>(EVP_MD_get_size(md));
  SecretBytes input(mdLen + seed.size());  // A(i) followed by the seed
  SecretBytes block(mdLen);
  std::copy(seed.begin(), seed.end(), input.data() + mdLen);
  if (!hmac(md, secret, seed, input.data())) return cryptoFailure();
  for (std::size_t done = 0; done < out.size(); done += mdLen) {
    if (!hmac(md, secret, input.view(), block.data())) return cryptoFailure();
    std::copy_n(block.data(), std::min(mdLen, out.size() - done), out.begin() + done);
    if (!hmac(md, secret, input.view().first(mdLen), block.data())) return cryptoFailure();
    std::copy_n(block.data(), mdLen, input.data());
  }
  return {};
}

// RFC 2246 5: S1 and S2 are the first and last halves of the secret, sharing the middle byte
// when its length is odd; PRF = P_MD5(S1, seed) XOR P_SHA1(S2, seed).
Status prfMd5Sha1(ByteView secret, ByteView seed, std::span<std::uint8_t> out) {
  const std::size_t half = (secret.size() + 1) / 2;
  SecretBytes sha1(out.size());
  VX_TRY(pHash(EVP_md5(), secret.first(half), seed, out));
  VX_TRY(pHash(EVP_sha1(), secret.last(half), seed, sha1.span()));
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
  return pHash(digestFor(hash), secret, labelSeed, out);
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
