/*
 * Implements the byte cursor and message builder declared in the header. Every fixed-width getter
 * of Reader goes through readUint, which takes its bytes through Reader::bytes, so input that is
 * too short fails without moving the cursor. prefixed reads a length, then that many bytes, and
 * hands back a child reader over just that body. Writer appends big-endian integers one byte at a
 * time. A Prefix reserves zero bytes for a length when it is created and writes the real length
 * over them when it is destroyed, so a field's contents must be written while its Prefix is still
 * alive.
 */
#include "common/bytes.h"

namespace vx {

namespace {

// Big-endian: each new byte shifts the earlier ones up eight bits, so {0x01, 0x02} gives 0x0102;
// the callers below pass widths 1, 2, 3, 4 and 8.
bool readUint(Reader& r, std::size_t width, std::uint64_t& out) {
  ByteView b;
  if (!r.bytes(width, b)) return false;
  std::uint64_t v = 0;
  for (std::uint8_t byte : b) v = (v << 8) | byte;
  out = v;
  return true;
}

}  // namespace

bool Reader::u8(std::uint8_t& out) {
  std::uint64_t v;
  if (!readUint(*this, 1, v)) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool Reader::u16(std::uint16_t& out) {
  std::uint64_t v;
  if (!readUint(*this, 2, v)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool Reader::u24(std::uint32_t& out) {
  std::uint64_t v;
  if (!readUint(*this, 3, v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool Reader::u32(std::uint32_t& out) {
  std::uint64_t v;
  if (!readUint(*this, 4, v)) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool Reader::u64(std::uint64_t& out) { return readUint(*this, 8, out); }

bool Reader::bytes(std::size_t n, ByteView& out) {
  if (n > remaining()) return false;
  out = data_.subspan(pos_, n);
  pos_ += n;
  return true;
}

bool Reader::skip(std::size_t n) {
  ByteView ignored;
  return bytes(n, ignored);
}

bool Reader::prefixed(std::size_t width, Reader& out) {
  const std::size_t start = pos_;
  std::uint64_t len;
  ByteView body;
  // When the length reads but the body is shorter than it claims, pos_ has already moved past the
  // length; restoring start keeps the rule that a failed read moves nothing (03 AA: length 3, one
  // byte left, the reader goes back to the 03).
  if (!readUint(*this, width, len) || !bytes(len, body)) {
    pos_ = start;
    return false;
  }
  // The child covers only the body, and the parent is already past it.
  out = Reader(body);
  return true;
}

bool Reader::prefixed8(Reader& out) { return prefixed(1, out); }
bool Reader::prefixed16(Reader& out) { return prefixed(2, out); }
bool Reader::prefixed24(Reader& out) { return prefixed(3, out); }

Writer::Prefix::Prefix(Writer& w, std::size_t width) : w_(w), width_(width) {
  // Placeholder zeros for the length; start_ marks the first content byte after them.
  w_.buf_.insert(w_.buf_.end(), width, 0);
  start_ = w_.buf_.size();
}

Writer::Prefix::~Prefix() {
  const std::size_t len = w_.buf_.size() - start_;
  // Shifting by the full width of size_t would be undefined, hence the width test; width 1 with
  // 256 bytes of content sets the flag and leaves 0x00 in the prefix.
  if (width_ < sizeof(std::size_t) && len >> (8 * width_) != 0) w_.overflow_ = true;
  for (std::size_t i = 0; i < width_; ++i) {
    // Walks backward from the last prefix byte with the least significant byte first, so the
    // prefix ends up big-endian.
    w_.buf_[start_ - 1 - i] = static_cast<std::uint8_t>(len >> (8 * i));
  }
}

void Writer::u8(std::uint8_t v) { buf_.push_back(v); }
void Writer::u16(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v >> 8));
  u8(static_cast<std::uint8_t>(v));
}
void Writer::u24(std::uint32_t v) {
  u8(static_cast<std::uint8_t>(v >> 16));
  u16(static_cast<std::uint16_t>(v));
}
void Writer::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v >> 16));
  u16(static_cast<std::uint16_t>(v));
}
void Writer::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  u32(static_cast<std::uint32_t>(v));
}
void Writer::bytes(ByteView v) { buf_.insert(buf_.end(), v.begin(), v.end()); }

}  // namespace vx
