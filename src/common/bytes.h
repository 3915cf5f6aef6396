// Bounded reading of untrusted bytes and length-prefixed building of messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vx {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A cursor over a byte span. Every getter either succeeds and advances, or fails and leaves the
// reader where it was; nothing is ever read past the end.
class Reader {
 public:
  Reader() = default;
  explicit Reader(ByteView data) : data_(data) {}

  bool u8(std::uint8_t& out);
  bool u16(std::uint16_t& out);
  bool u24(std::uint32_t& out);
  bool u32(std::uint32_t& out);
  bool u64(std::uint64_t& out);
  // The next n bytes.
  bool bytes(std::size_t n, ByteView& out);
  bool skip(std::size_t n);
  // A child reader over a field whose 1-, 2- or 3-byte big-endian length comes first.
  bool prefixed8(Reader& out);
  bool prefixed16(Reader& out);
  bool prefixed24(Reader& out);

  bool empty() const { return pos_ == data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  // What has not been read yet.
  ByteView rest() const { return data_.subspan(pos_); }
  // Everything this reader covers, read or not.
  ByteView all() const { return data_; }
  std::size_t offset() const { return pos_; }

 private:
  bool prefixed(std::size_t width, Reader& out);

  ByteView data_;
  std::size_t pos_ = 0;
};

// Builds a message; length prefixes are patched in when their scope closes.
class Writer {
 public:
  // A length-prefixed field under construction; its prefix is filled in on destruction.
  class Prefix {
   public:
    Prefix(Writer& w, std::size_t width);
    ~Prefix();
    Prefix(const Prefix&) = delete;
    Prefix& operator=(const Prefix&) = delete;

   private:
    Writer& w_;
    std::size_t width_;
    std::size_t start_;
  };

  void u8(std::uint8_t v);
  void u16(std::uint16_t v);
  void u24(std::uint32_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void bytes(ByteView v);

  [[nodiscard]] Prefix prefixed8() { return Prefix(*this, 1); }
  [[nodiscard]] Prefix prefixed16() { return Prefix(*this, 2); }
  [[nodiscard]] Prefix prefixed24() { return Prefix(*this, 3); }

  // True when some field grew beyond what its prefix can express; the message is then unusable.
  bool overflowed() const { return overflow_; }
  const Bytes& data() const { return buf_; }
  Bytes take() { return std::move(buf_); }

 private:
  Bytes buf_;
  bool overflow_ = false;
};

}  // namespace vx
