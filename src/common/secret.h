// Byte buffers for keys and secrets: wiped when they go away.
#pragma once

#include <openssl/crypto.h>

#include "common/bytes.h"

namespace vx {

// Overwrites the bytes in a way the compiler may not elide.
inline void wipe(std::span<std::uint8_t> b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

// Owns secret bytes (premaster, master secret, key block, keys) and wipes them on destruction.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : b_(n) {}
  explicit SecretBytes(Bytes b) : b_(std::move(b)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) { o.b_.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe(b_);
      b_ = std::move(o.b_);
      o.b_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(b_); }

  std::uint8_t* data() { return b_.data(); }
  const std::uint8_t* data() const { return b_.data(); }
  std::size_t size() const { return b_.size(); }
  bool empty() const { return b_.empty(); }
  std::span<std::uint8_t> span() { return b_; }
  ByteView view() const { return b_; }
  void resize(std::size_t n) { b_.resize(n); }

 private:
  Bytes b_;
};

}  // namespace vx
