// The machine's floor for one probe: what any verifying TLS 1.2 client must at least spend in a
// process of its own. It starts, initialises libcrypto (without reading a configuration file, and
// without its clean-up at exit) and does the public-key operations of the probe's handshake and
// certificate check:
//   - an X25519 key pair and the shared secret with the server's share (ECDHE),
//   - the ServerKeyExchange signature, verified with the leaf's key,
//   - the leaf certificate's signature, verified with the root's key.
// Everything comes ready-made from one input file, so that no parsing of certificates counts.
//
//   vx_floor INPUT_FILE
//
// INPUT_FILE holds seven fields, each a 4-byte big-endian length and the bytes: the server's
// X25519 share, the leaf's SubjectPublicKeyInfo, the signed parameters, their signature, the
// root's SubjectPublicKeyInfo, the leaf's tbsCertificate and its signature. Both signatures use
// SHA-256. Prints "ok" when every operation succeeded.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

bool readFields(const char* path, std::array<Bytes, 7>& fields) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = true;
  for (Bytes& field : fields) {
    std::uint8_t prefix[4];
    if (std::fread(prefix, 1, 4, f) != 4) {
      ok = false;
      break;
    }
    field.resize(std::size_t{prefix[0]} << 24 | std::size_t{prefix[1]} << 16 |
                 std::size_t{prefix[2]} << 8 | prefix[3]);
    if (std::fread(field.data(), 1, field.size(), f) != field.size()) {
      ok = false;
      break;
    }
  }
  std::fclose(f);
  return ok;
}

bool x25519(const Bytes& serverShare) {
  std::uint8_t priv[32];
  if (getrandom(priv, sizeof priv, 0) != sizeof priv) return false;
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, sizeof priv);
  EVP_PKEY* peer =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, serverShare.data(), serverShare.size());
  std::uint8_t pub[32];
  std::size_t pubLen = sizeof pub;
  std::uint8_t secret[32];
  std::size_t secretLen = sizeof secret;
  EVP_PKEY_CTX* ctx = own != nullptr ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
  const bool ok = ctx != nullptr && peer != nullptr &&
                  EVP_PKEY_get_raw_public_key(own, pub, &pubLen) == 1 &&
                  EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
                  EVP_PKEY_derive(ctx, secret, &secretLen) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  return ok;
}

bool verify(const Bytes& spki, const Bytes& message, const Bytes& signature) {
  const unsigned char* p = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = key != nullptr && ctx != nullptr &&
                  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vx_floor INPUT_FILE\n");
    return 2;
  }
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::array<Bytes, 7> f;
  if (!readFields(argv[1], f)) {
    std::fprintf(stderr, "vx_floor: cannot read %s\n", argv[1]);
    return 2;
  }
  const bool ok = x25519(f[0]) && verify(f[1], f[2], f[3]) && verify(f[4], f[5], f[6]);
  std::puts(ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
