#include "x509/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vx::x509 {
namespace {

TEST(Quote, EscapesWhatIsNotPrintableAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82\""},
      {"\xc2\x85\xc2\xa0\xc2\xad", R"("\u0085\u00a0\u00ad")"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf", R"("\u200b\u2028\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      // Not UTF-8: stray continuation, overlong form, surrogate, cut-short sequence, above
      // U+10FFFF.
      {"\x80", R"("\x80")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  // The expected text doubles as the failure message, so a failing case shows which one it was.
  for (const auto& [in, out] : cases) EXPECT_EQ(quote(in), out) << out;
}

}  // namespace
}  // namespace vx::x509
