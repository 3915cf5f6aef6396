/*
 * Unit tests for the program's entry helpers: which port texts count as numbers, the single output
 * line per host, and the out-of-memory exit.
 */
#include <gtest/gtest.h>

#include <limits>
#include <new>

#include "vornaxel.h"

namespace vx::probe {
namespace {

// Any sign, leading zeros and values beyond 65535 pass, as long as the value fits a signed 32-bit
// integer.
TEST(IsPortNumber, SignedDecimalInThe32BitRange) {
  for (const char* text :
       {"443", "+443", "-443", "0", "-0", "+0", "0443", "000000000000000000000443", "2147483647",
        "-2147483648", "65536", "-1", "+2147483647", "-000000000002147483648"}) {
    EXPECT_TRUE(isPortNumber(text)) << text;
  }
}

TEST(IsPortNumber, EverythingElseFails) {
  // Whitespace anywhere, two signs, hex, separators, non-ASCII digits and values one past either
  // 32-bit end all fail.
  for (const char* text : {"",
                           "+",
                           "-",
                           "++443",
                           "+-443",
                           "-+443",
                           " 443",
                           "443 ",
                           "4 43",
                           "\t443",
                           "443\n",
                           "0x1bb",
                           "1bb",
                           "1_000",
                           "44.3",
                           "1,000",
                           "2147483648",
                           "-2147483649",
                           "99999999999",
                           "+2147483648",
                           "\xef\xbc\x94\xef\xbc\x94\xef\xbc\x93" /* fullwidth 443 */,
                           "\xd9\xa4\xd9\xa4\xd9\xa3" /* Arabic-Indic 443 */,
                           "443-",
                           "1e3",
                           "http"}) {
    EXPECT_FALSE(isPortNumber(text)) << text;
  }
}

TEST(OutputLine, FailureTextOrHoursThenOneLineFeed) {
  // Builds a result with hours 7 and an error, to show that the error text wins over the hours.
  auto withError = [](std::string text) {
    return hostResult{"h:1", 7, Error{std::move(text), std::nullopt}};
  };
  EXPECT_EQ(outputLine(withError("dial tcp 127.0.0.1:1: connect: Connection refused")),
            "dial tcp 127.0.0.1:1: connect: Connection refused\n");
  // An empty error text still replaces the hours, leaving only the line feed.
  EXPECT_EQ(outputLine(withError("")), "\n");
  EXPECT_EQ(outputLine(hostResult{"h:1", 0, std::nullopt}), "0\n");
  EXPECT_EQ(outputLine(hostResult{"h:1", -3, std::nullopt}), "-3\n");
  EXPECT_EQ(outputLine(hostResult{"h:1", 2562047, std::nullopt}), "2562047\n");
  EXPECT_EQ(outputLine(hostResult{"h:1", -2562047, std::nullopt}), "-2562047\n");
  // The smallest 64-bit value prints in full.
  EXPECT_EQ(outputLine(hostResult{"h:1", std::numeric_limits<std::int64_t>::min(), std::nullopt}),
            "-9223372036854775808\n");
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator reports failures itself
TEST(OutOfMemoryDeathTest, DiagnosticOnStandardErrorAndStatus2) {
  // The handler is installed inside the child process, and volatile keeps the size a run-time
  // value. The child must exit with status 2 and exactly that line on standard error.
  EXPECT_EXIT(
      {
        std::set_new_handler(outOfMemory);
        volatile std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
        char* p = new char[huge];
        p[0] = 1;
      },
      ::testing::ExitedWithCode(2), "^vornaxel: out of memory\n$");
}
#endif

}  // namespace
}  // namespace vx::probe
