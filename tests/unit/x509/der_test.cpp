/*
 * Checks the DER reader: readElement's tag and length parsing with its exact error texts,
 * readTagged and readOptional built on it, expectEnd, and the content parsers for INTEGER,
 * BOOLEAN, BIT STRING and OBJECT IDENTIFIER. Each test drives a Reader over a byte buffer. A
 * successful read moves the Reader past the whole element, so later reads and expectEnd see only
 * what follows. Failures are compared by their full text, so any change to a message's wording
 * breaks these tests. Most tests are table-driven, and an empty error string marks a case that
 * must succeed.
 */
#include "x509/der.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::x509::der {
namespace {

// One readElement case: the bytes given to a fresh Reader, the exact failure text, and for a
// success the content length, which excludes the tag and length octets.
struct ElementCase {
  Bytes input;
  std::string error;   // "" when the element is read
  std::size_t length;  // content length when read
};

TEST(ReadElement, AcceptsOnlyDefiniteMinimalLengthsAndWholeContent) {
  // Long-form length: 0x81 says one length octet follows, and 0xc8 is 200. That value needs the
  // long form because the short form stops at 127. The resize pads the content to exactly 200
  // bytes, so the element ends with the buffer.
  Bytes long200{0x04, 0x81, 0xc8};
  long200.resize(3 + 200, 0xaa);
  // Two length octets, 0x01 0x2c, give 300. The leading octet is nonzero, so this is the minimal
  // form.
  Bytes long300{0x04, 0x82, 0x01, 0x2c};
  long300.resize(4 + 300, 0xbb);
  // Among the failures, a 0x81 length of 5 would fit the short form, so it is non-minimal. 0x82
  // 0x00 0x85 has a leading zero octet. 0x85 asks for five length octets and is refused as too
  // large. 0x1f in the low five tag bits means a multi-byte tag, and 0x00 0x00 is end-of-contents.
  // An empty input reports "sequence truncated", while a partial header or short content reports
  // "data truncated".
  const ElementCase cases[] = {
      {{0x05, 0x00}, "", 0},
      {{0x04, 0x02, 0x01, 0x02}, "", 2},
      {long200, "", 200},
      {long300, "", 300},
      {{}, "asn1: syntax error: sequence truncated", 0},
      {{0x04}, "asn1: syntax error: data truncated", 0},
      {{0x04, 0x03, 0x01, 0x02}, "asn1: syntax error: data truncated", 0},
      {{0x04, 0x82, 0x01}, "asn1: syntax error: data truncated", 0},
      {{0x30, 0x80, 0x05, 0x00, 0x00, 0x00},
       "asn1: syntax error: indefinite length found (not DER)",
       0},
      {{0x04, 0x81, 0x05, 1, 2, 3, 4, 5}, "asn1: syntax error: non-minimal length (not DER)", 0},
      {{0x04, 0x82, 0x00, 0x85},
       "asn1: syntax error: superfluous leading zeros in length (not DER)",
       0},
      {{0x04, 0xff}, "asn1: syntax error: reserved length octet 0xff", 0},
      {{0x04, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, "asn1: structure error: length too large", 0},
      {{0x1f, 0x81, 0x00, 0x00}, "asn1: structure error: multi-byte tags are not supported", 0},
      {{0x00, 0x00}, "asn1: syntax error: unexpected end-of-contents octets (not DER)", 0},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    Reader in{ByteView(c.input)};
    const auto e = readElement(in);
    if (c.error.empty()) {
      ASSERT_TRUE(e.ok()) << e.error().text;
      // On success the element keeps the raw tag octet, the content span and the whole encoding,
      // header included. Each valid case is exactly one element, so the Reader must end up empty.
      EXPECT_EQ(e->tag, c.input[0]);
      EXPECT_EQ(e->content.size(), c.length);
      EXPECT_EQ(e->encoding.size(), c.input.size());
      EXPECT_TRUE(in.empty());
    } else {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.error().text, c.error);
    }
  }
}

TEST(ReadElement, EveryTruncationOfANestedElementFails) {
  // SEQUENCE { INTEGER 5, OCTET STRING of 130 bytes }
  Bytes data{0x30, 0x81, 0x88, 0x02, 0x01, 0x05, 0x04, 0x81, 0x82};
  // The sequence header 0x81 0x88 declares 136 content bytes. That is 3 for the INTEGER plus 3
  // header bytes and 130 content bytes for the OCTET STRING, which the assertion checks against
  // the buffer size.
  data.resize(data.size() + 130, 0x11);
  ASSERT_EQ(data.size(), 3u + 0x88);
  // Every proper prefix, from zero bytes to one short of the whole, must fail. Only the empty
  // prefix gives "sequence truncated", because any other cut leaves a started header or short
  // content.
  for (std::size_t n = 0; n < data.size(); ++n) {
    Reader in{ByteView(data).first(n)};
    const auto e = readElement(in);
    ASSERT_FALSE(e.ok()) << n;
    EXPECT_EQ(e.error().text, n == 0 ? "asn1: syntax error: sequence truncated"
                                     : "asn1: syntax error: data truncated")
        << n;
  }
  // The full buffer parses. A second Reader over the sequence's content then reads the nested
  // fields and must stop exactly at that content's end.
  Reader in{ByteView(data)};
  const auto seq = readTagged(in, kSequence);
  ASSERT_TRUE(seq.ok());
  Reader fields(seq->content);
  ASSERT_TRUE(readTagged(fields, kInteger).ok());
  const auto octets = readTagged(fields, kOctetString);
  ASSERT_TRUE(octets.ok());
  EXPECT_EQ(octets->content.size(), 130u);
  EXPECT_TRUE(expectEnd(fields).ok());
}

// The mismatch text names both tags with class, number and constructed bit. In the last case 0x42
// is application class, number 2, primitive, and contextTag(3, true) yields 0xa3.
TEST(ReadTagged, NamesTheExpectedAndTheFoundTag) {
  struct {
    std::uint8_t expected;
    Bytes input;
    std::string text;
  } cases[] = {
      {kSequence,
       {0x02, 0x01, 0x05},
       "asn1: structure error: tags don't match (expected SEQUENCE (0x30), found INTEGER (0x02))"},
      {kInteger,
       {0xa0, 0x03, 0x02, 0x01, 0x02},
       "asn1: structure error: tags don't match (expected INTEGER (0x02), found [0] constructed "
       "(0xa0))"},
      {contextTag(3, true),
       {0x42, 0x00},
       "asn1: structure error: tags don't match (expected [3] constructed (0xa3), found "
       "application [2] primitive (0x42))"},
  };
  for (const auto& c : cases) {
    Reader in{ByteView(c.input)};
    const auto e = readTagged(in, c.expected);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text, c.text);
  }
}

// readOptional gives an absent result without consuming anything when the next tag differs or the
// input is empty. When the tag matches, it reads the element.
TEST(ReadOptional, ReadsOnlyAMatchingElement) {
  const Bytes data{0x01, 0x01, 0xff, 0x02, 0x01, 0x03};
  Reader in{ByteView(data)};
  auto absent = readOptional(in, kInteger);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->present());
  // Nothing was consumed, so all six bytes remain after the absent INTEGER.
  EXPECT_EQ(in.remaining(), 6u);
  auto flag = readOptional(in, kBoolean);
  ASSERT_TRUE(flag.ok());
  ASSERT_TRUE(flag->present());
  EXPECT_EQ(flag->content.size(), 1u);
  // This consumes INTEGER 3 and leaves the Reader empty for the next call.
  ASSERT_TRUE(readOptional(in, kInteger).ok());
  EXPECT_FALSE(readOptional(in, kInteger)->present());  // at the end
  // A matching tag with a broken length is a failure, not an absence.
  const Bytes broken{0x02, 0x05, 0x01};
  Reader b{ByteView(broken)};
  EXPECT_FALSE(readOptional(b, kInteger).ok());
}

TEST(ExpectEnd, RefusesTrailingData) {
  // The first element, a NULL, reads fine and leaves one byte unread, which expectEnd must reject.
  const Bytes data{0x05, 0x00, 0x00};
  Reader in{ByteView(data)};
  ASSERT_TRUE(readElement(in).ok());
  const auto s = expectEnd(in);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "asn1: syntax error: trailing data");
}

// parseInt64 decodes big-endian two's complement. Minimal means the first nine bits are not all
// equal: 0x00 0x7f could be just 0x7f, and 0xff 0x80 could be just 0x80, while 0x00 0x80 needs its
// zero byte to stay positive 128. Nine bytes with a leading zero still overflow int64.
TEST(Integers, MinimalEncodingSignAndRange) {
  struct {
    Bytes content;
    std::string error;
    std::int64_t value;
    int sign;
  } cases[] = {
      {{0x00}, "", 0, 0},
      {{0x7f}, "", 127, 1},
      {{0x00, 0x80}, "", 128, 1},
      {{0x80}, "", -128, -1},
      {{0xff, 0x7f}, "", -129, -1},
      {{0xff}, "", -1, -1},
      {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "", INT64_MAX, 1},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "", INT64_MIN, -1},
      {{}, "asn1: syntax error: empty INTEGER", 0, 0},
      {{0x00, 0x7f}, "asn1: syntax error: INTEGER not minimally encoded", 0, 0},
      {{0xff, 0x80}, "asn1: syntax error: INTEGER not minimally encoded", 0, 0},
      {{0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       "asn1: structure error: INTEGER too large",
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    // Seeded with 42 so that a success must overwrite the value.
    std::int64_t v = 42;
    const auto s = parseInt64(c.content, v);
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().text;
      EXPECT_EQ(v, c.value);
      EXPECT_TRUE(checkInteger(c.content).ok());
      EXPECT_EQ(integerSign(c.content), c.sign);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text, c.error);
    }
  }
  // Big integers (as in ECDSA signatures) pass the check whatever their size.
  Bytes big(64, 0x12);
  // 64 bytes is far beyond int64, yet both calls accept it because the range limit belongs to
  // parseInt64. The first byte 0x12 has its top bit clear, so the sign is positive.
  EXPECT_TRUE(checkInteger(big).ok());
  EXPECT_EQ(integerSign(big), 1);
}

// Only 0x00 (false) and 0xff (true) are accepted. Any other byte, an empty content or more than
// one byte gives the same error.
TEST(Booleans, OnlyTheTwoDerValues) {
  EXPECT_FALSE(parseBoolean(Bytes{0x00}).value());
  EXPECT_TRUE(parseBoolean(Bytes{0xff}).value());
  for (const Bytes& bad : {Bytes{0x01}, Bytes{}, Bytes{0xff, 0xff}}) {
    const auto b = parseBoolean(bad);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().text, "asn1: syntax error: invalid BOOLEAN");
  }
}

// The first content byte counts the unused low bits of the last byte, from 0 to 7. In 0x05 0xa0
// the five low bits of 0xa0 are zero, so it passes, whereas 0xa8 sets one of them. A lone 0x01
// claims an unused bit with no byte to hold it, and 8 is above 7.
TEST(BitStrings, UnusedBitsMustBeInRangeAndZero) {
  const auto ok = parseBitString(Bytes{0x05, 0xa0});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->unusedBits, 5);
  EXPECT_EQ(ok->bytes.size(), 1u);
  EXPECT_TRUE(parseBitString(Bytes{0x00}).ok());
  const std::pair<Bytes, std::string> bad[] = {
      {{}, "asn1: syntax error: zero length BIT STRING"},
      {{0x08, 0x00}, "asn1: syntax error: invalid padding bits in BIT STRING"},
      {{0x01}, "asn1: syntax error: invalid padding bits in BIT STRING"},
      {{0x05, 0xa8}, "asn1: syntax error: invalid padding bits in BIT STRING"},
  };
  for (const auto& [content, text] : bad) {
    const auto b = parseBitString(content);
    ASSERT_FALSE(b.ok()) << testing::PrintToString(content);
    EXPECT_EQ(b.error().text, text);
  }
}

// The first byte packs the first two arcs as 40*X+Y: 0x2a is 42, giving 1.2, and 0x28 is 40,
// giving 1.0. From 80 on the first arc is 2, so 0x88 0x37, which is 1079, gives 2.999. Later arcs
// are base-128 with the top bit marking continuation, and the last good case is 2^56 + 127.
TEST(ObjectIdentifiers, RendersArcsAndRefusesMalformedOnes) {
  const std::pair<Bytes, std::string> good[] = {
      {{0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b}, "1.2.840.113549.1.1.11"},
      {{0x55, 0x1d, 0x11}, "2.5.29.17"},
      {{0x00}, "0.0"},
      {{0x27}, "0.39"},
      {{0x28}, "1.0"},
      {{0x88, 0x37, 0x01}, "2.999.1"},
      {{0x2b, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, "1.3.72057594037928063"},
  };
  for (const auto& [content, text] : good) {
    const auto oid = oidText(content);
    ASSERT_TRUE(oid.ok()) << oid.error().text;
    EXPECT_EQ(oid.value(), text);
  }
  // 0x2a 0x86 ends with the continuation bit still set. 0x80 at the start of an arc adds only a
  // leading zero digit. Eleven 7-bit digits carry more than 64 bits.
  const std::pair<Bytes, std::string> bad[] = {
      {{}, "asn1: syntax error: empty OBJECT IDENTIFIER"},
      {{0x2a, 0x86}, "asn1: syntax error: truncated OBJECT IDENTIFIER"},
      {{0x2a, 0x80, 0x01}, "asn1: syntax error: non-minimal OBJECT IDENTIFIER arc"},
      {{0x2a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
       "asn1: structure error: OBJECT IDENTIFIER arc too large"},
  };
  for (const auto& [content, text] : bad) {
    const auto oid = oidText(content);
    ASSERT_FALSE(oid.ok()) << testing::PrintToString(content);
    EXPECT_EQ(oid.error().text, text);
  }
}

}  // namespace
}  // namespace vx::x509::der
