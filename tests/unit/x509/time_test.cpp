/*
 * Tests decodeTime, which turns UTCTime (0x17) or GeneralizedTime (0x18) content into seconds
 * since the Unix epoch or fails with an exact error text. The table covers the accepted forms, the
 * UTCTime century rule, leap days, range checks, refused zero offsets, fractions, missing zones,
 * trailing text and wrong tags. A second test walks every day of the UTCTime range. A "cannot
 * parse" text names the layout and the layout element where reading stopped. A "did not serialize
 * back" text shows content that was read but differs from its canonical rewrite.
 */
#include "x509/time.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vx::x509 {
namespace {

constexpr std::uint8_t kUtc = 0x17;
constexpr std::uint8_t kGen = 0x18;

struct TimeCase {
  std::uint8_t tag;
  std::string content;
  // Seconds for a success, or the full error text for a failure.
  std::variant<std::int64_t, std::string> expected;  // seconds since the epoch, or the text
};

// Rebuilds the layout parser's text: the whole content quoted, the layout, the unread rest quoted,
// and the element that failed to read.
std::string cannotParse(const std::string& quotedContent, const std::string& layout,
                        const std::string& quotedRest, const std::string& element) {
  return "parsing time " + quotedContent + " as \"" + layout + "\": cannot parse " + quotedRest +
         " as \"" + element + "\"";
}

// The text for content that was read but whose canonical form, when written back, differs from it.
std::string notExact(const std::string& given, const std::string& serialized) {
  return "asn1: time did not serialize back to the original value and may be invalid: given \"" +
         given + "\", but serialized as \"" + serialized + "\"";
}

// Layout elements seen in the texts: 06 or 2006 is the year, 01 the month, 05 the seconds and
// Z0700 the zone.
const std::string kUtcLayout = "060102150405Z0700";
const std::string kGenLayout = "20060102150405Z0700";

// Worked numbers: 2049-12-31 23:59:59Z is 2524607999. An offset of +0100 makes the instant an hour
// earlier, 2524604399, and without seconds the value is 2524607940. UTCTime years 50 to 99 are
// 19xx, so 500101000000Z is -631152000. An offset of -0130 adds 5400 s, and +9959 subtracts 359940
// s, giving 2524248059.
const TimeCase kCases[] = {
    // The six forms.
    {kUtc, "4912312359Z", std::int64_t{2524607940}},
    {kUtc, "491231235959Z", std::int64_t{2524607999}},
    {kUtc, "4912312359+0100", std::int64_t{2524604340}},
    {kUtc, "491231235959+0100", std::int64_t{2524604399}},
    {kGen, "20491231235959Z", std::int64_t{2524607999}},
    {kGen, "20491231235959+0100", std::int64_t{2524604399}},
    // UTCTime centuries, by the digits as written whatever the offset.
    {kUtc, "500101000000Z", std::int64_t{-631152000}},
    {kUtc, "9912312359Z", std::int64_t{946684740}},
    {kUtc, "491231235959-0130", std::int64_t{2524613399}},
    {kGen, "20491231235959-0130", std::int64_t{2524613399}},
    {kGen, "20491231235959+9959", std::int64_t{2524248059}},
    // Leap years.
    {kUtc, "000229120000Z", std::int64_t{951825600}},
    {kUtc, "960229000000Z", std::int64_t{825552000}},
    {kUtc, "500229000000Z", "parsing time \"500229000000Z\": day out of range"},
    {kGen, "19000229000000Z", "parsing time \"19000229000000Z\": day out of range"},
    {kGen, "00000229000000Z", std::int64_t{-62162121600}},
    // The ends of the GeneralizedTime range.
    {kGen, "00000101000000Z", std::int64_t{-62167219200}},
    {kGen, "99991231235959Z", std::int64_t{253402300799}},
    // Zero offsets only as Z; the first UTCTime attempt read it, so its form is written back.
    {kUtc, "491231235959+0000", notExact("491231235959+0000", "491231235959Z")},
    {kUtc, "491231235959-0000", notExact("491231235959-0000", "491231235959Z")},
    {kUtc, "4912312359+0000", notExact("4912312359+0000", "4912312359Z")},
    {kGen, "20491231235959+0000", notExact("20491231235959+0000", "20491231235959Z")},
    {kUtc, "491231235959z", cannotParse("\"491231235959z\"", kUtcLayout, "\"z\"", "Z0700")},
    // Offset minutes of 60 and signs inside two-digit fields are read, then refused.
    {kUtc, "491231235959+0160", notExact("491231235959+0160", "491231235959+0200")},
    {kUtc, "491231235959+-100", notExact("491231235959+-100", "491231235959-0100")},
    {kUtc, "+91231235959Z", notExact("+91231235959Z", "091231235959Z")},
    {kGen, "+0491231235959Z",
     cannotParse("\"+0491231235959Z\"", kGenLayout, "\"+0491231235959Z\"", "2006")},
    // No fractions, no seconds in GeneralizedTime, no missing zone, nothing after it.
    {kGen, "20491231235959.5Z", notExact("20491231235959.5Z", "20491231235959Z")},
    {kUtc, "491231235959.123Z", notExact("491231235959.123Z", "491231235959Z")},
    {kGen, "20491231235959.Z", cannotParse("\"20491231235959.Z\"", kGenLayout, "\".Z\"", "Z0700")},
    {kGen, "204912312359Z", cannotParse("\"204912312359Z\"", kGenLayout, "\"Z\"", "05")},
    {kUtc, "491231235959", cannotParse("\"491231235959\"", kUtcLayout, "\"\"", "Z0700")},
    {kGen, "20491231235959", cannotParse("\"20491231235959\"", kGenLayout, "\"\"", "Z0700")},
    {kGen, "20491231235959+01",
     cannotParse("\"20491231235959+01\"", kGenLayout, "\"+01\"", "Z0700")},
    {kUtc, "491231235959Z0", "parsing time \"491231235959Z0\": extra text: 0"},
    {kGen, "20491231235959Z ", "parsing time \"20491231235959Z \": extra text:  "},
    // Only the second UTCTime attempt's failure is reported.
    {kUtc, "4902300000Z", cannotParse("\"4902300000Z\"", kUtcLayout, "\"Z\"", "05")},
    {kUtc, "490230000000Z", "parsing time \"490230000000Z\": day out of range"},
    {kUtc, "49123123595Z", cannotParse("\"49123123595Z\"", kUtcLayout, "\"5Z\"", "05")},
    {kUtc, "4912312359a9Z", cannotParse("\"4912312359a9Z\"", kUtcLayout, "\"a9Z\"", "05")},
    {kUtc, "", cannotParse("\"\"", kUtcLayout, "\"\"", "06")},
    // Ranges, tested as each field is read; the day only at the end.
    {kUtc, "491231235960Z", "parsing time \"491231235960Z\": second out of range"},
    {kUtc, "491231240000Z", "parsing time \"491231240000Z\": hour out of range"},
    {kUtc, "491231236000Z", "parsing time \"491231236000Z\": minute out of range"},
    {kUtc, "491331000000Z", "parsing time \"491331000000Z\": month out of range"},
    {kUtc, "490031000000Z", "parsing time \"490031000000Z\": month out of range"},
    {kGen, "20490431000000Z", "parsing time \"20490431000000Z\": day out of range"},
    {kGen, "20491100000000Z", "parsing time \"20491100000000Z\": day out of range"},
    {kGen, "20491331000000Zjunk", "parsing time \"20491331000000Zjunk\": month out of range"},
    {kGen, "20490431000000Zjunk", "parsing time \"20490431000000Zjunk\": extra text: junk"},
    // A UTCTime's text under the GeneralizedTime tag.
    {kGen, "491231235959Z", "parsing time \"491231235959Z\": month out of range"},
    // Quoting of what the server sent.
    {kUtc, std::string("49\"2\\1\x01\n", 8),
     cannotParse("\"49\\\"2\\\\1\\x01\\n\"", kUtcLayout, "\"\\\"2\\\\1\\x01\\n\"", "01")},
    {kUtc, "49\xff\xc3\xa9", cannotParse("\"49\\xffé\"", kUtcLayout, "\"\\xffé\"", "01")},
    // Tags other than a primitive universal UTCTime or GeneralizedTime.
    {0x04, "491231235959Z",
     "asn1: structure error: tags don't match (expected UTCTime (0x17) or GeneralizedTime "
     "(0x18), found OCTET STRING (0x04))"},
    {0x37, "491231235959Z",
     "asn1: structure error: tags don't match (expected UTCTime (0x17) or GeneralizedTime "
     "(0x18), found universal [23] constructed (0x37))"},
    {0x97, "491231235959Z",
     "asn1: structure error: tags don't match (expected UTCTime (0x17) or GeneralizedTime "
     "(0x18), found [23] primitive (0x97))"},
};

// Each case starts from a raw tag and content, so tag errors come from decodeTime itself.
TEST(DecodeTime, DecodesOrRefusesEachCaseWithItsText) {
  for (const TimeCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "tag " << int(c.tag) << " content " << c.content);
    const auto result = decodeTime(c.tag, asBytes(c.content));
    if (const auto* seconds = std::get_if<std::int64_t>(&c.expected)) {
      ASSERT_TRUE(result.ok()) << result.error().text;
      EXPECT_EQ(result.value(), *seconds);
    } else {
      ASSERT_FALSE(result.ok()) << result.value();
      EXPECT_EQ(result.error().text, std::get<std::string>(c.expected));
      // A decoding failure carries only text, never a TLS alert.
      EXPECT_FALSE(result.error().alert.has_value());
    }
  }
}

// Every instant of the UTCTime range written back and decoded again lands on the same second:
// catches month lengths and day counting across years.
TEST(DecodeTime, EveryDayOfTheUtcTimeRangeDecodesToConsecutiveDays) {
  // Non-leap month lengths. February gains a day by the Gregorian rule below, so 2000 is a leap
  // year though divisible by 100.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t expected = -631152000;  // 1950-01-01
  for (int year = 1950; year <= 2049; ++year) {
    for (int month = 1; month <= 12; ++month) {
      const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
      const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
      for (int day = 1; day <= days; ++day) {
        char text[32];
        // year % 100 writes the two-digit UTCTime year. decodeTime must map it back into 1950 to
        // 2049 for the count to stay consecutive.
        std::snprintf(text, sizeof text, "%02d%02d%02d000000Z", year % 100, month, day);
        const auto result = decodeTime(kUtc, asBytes(text));
        ASSERT_TRUE(result.ok()) << text << ": " << result.error().text;
        ASSERT_EQ(result.value(), expected) << text;
        // Midnights are exactly 86400 seconds apart, so a wrong month length or year shift shows
        // up as a mismatch at the first day after it.
        expected += 86400;
      }
    }
  }
}

}  // namespace
}  // namespace vx::x509
