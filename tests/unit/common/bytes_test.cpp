/*
 * Unit tests for the byte Reader and Writer: big-endian integer reads, length-prefixed fields that
 * fail without moving the read position, and nested length prefixes that the Writer fills in after
 * the field is written.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Reader, ReadsBigEndianIntegersAndStopsAtTheEnd) {
  const Bytes data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a};
  // The ten bytes are read as 1+2+3+4, so the reader ends exactly empty and a further u8 fails.
  Reader r{ByteView(data)};
  std::uint8_t a;
  std::uint16_t b;
  std::uint32_t c, d;
  ASSERT_TRUE(r.u8(a));
  ASSERT_TRUE(r.u16(b));
  ASSERT_TRUE(r.u24(c));
  ASSERT_TRUE(r.u32(d));
  EXPECT_EQ(a, 0x01);
  EXPECT_EQ(b, 0x0203);
  EXPECT_EQ(c, 0x040506u);
  EXPECT_EQ(d, 0x0708090au);
  EXPECT_TRUE(r.empty());
  EXPECT_FALSE(r.u8(a));
}

TEST(Reader, AFailedReadLeavesThePositionAlone) {
  const Bytes data{0x00, 0x05, 0xaa, 0xbb};
  Reader r{ByteView(data)};
  Reader child;
  // The prefix says 5 bytes but only 2 follow, so the read fails; the u32 then shows all 4 bytes
  // are still unread.
  EXPECT_FALSE(r.prefixed16(child));
  EXPECT_EQ(r.remaining(), 4u);
  std::uint32_t v;
  EXPECT_TRUE(r.u32(v));
}

TEST(Reader, EveryTruncationOfAPrefixedFieldFails) {
  const Bytes data{0x00, 0x00, 0x03, 0x01, 0x02, 0x03};
  // The field is a 3-byte length of 3 plus 3 body bytes: n below 3 cuts the length, and n from 3
  // to 5 cuts the body.
  for (std::size_t n = 0; n < data.size(); ++n) {
    Reader r{ByteView(data).first(n)};
    Reader child;
    EXPECT_FALSE(r.prefixed24(child)) << n;
  }
  Reader r{ByteView(data)};
  Reader child;
  ASSERT_TRUE(r.prefixed24(child));
  EXPECT_EQ(child.remaining(), 3u);
  EXPECT_TRUE(r.empty());
}

TEST(Writer, PatchesNestedLengthPrefixes) {
  Writer w;
  {
    auto outer = w.prefixed24();
    w.u8(7);
    {
      auto inner = w.prefixed16();
      w.bytes(asBytes("abc"));
    }
  }
  // The outer length 6 covers the 0x07, the inner 2-byte prefix and "abc"; the inner length is 3.
  EXPECT_EQ(w.data(), (Bytes{0x00, 0x00, 0x06, 0x07, 0x00, 0x03, 'a', 'b', 'c'}));
  EXPECT_FALSE(w.overflowed());
}

TEST(Writer, ReportsAFieldTooLongForItsPrefix) {
  Writer w;
  {
    auto p = w.prefixed8();
    // 256 bytes exceed the 255 that an 8-bit prefix can hold.
    w.bytes(Bytes(256, 0));
  }
  EXPECT_TRUE(w.overflowed());
}

}  // namespace
}  // namespace vx
