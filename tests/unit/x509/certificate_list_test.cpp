/*
 * Table-driven test of decodeCertificateList. Each body is a 3-byte big-endian list length
 * followed by entries, each behind its own 3-byte length. Each row gives either the entries the
 * body must split into, or a refusal. Every malformed body must fail with the same text and alert
 * 10, so a caller cannot tell a short list from an overlong entry.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "x509/verify.h"

namespace vx::x509 {
namespace {

// One table row: a body and the entries it must split into, or nullopt when decoding must be
// refused.
struct ListCase {
  const char* name;
  Bytes body;
  std::optional<std::vector<Bytes>> entries;  // nullopt: the body does not decode
};

TEST(DecodeCertificateList, SplitsEntriesOrRefusesTheMessage) {
  // Tracing "two entries in order": the list length 9 covers 00 00 01 01 (3 + 1 bytes) and 00 00
  // 02 02 03 (3 + 2 bytes), giving {0x01} and {0x02, 0x03}.
  const ListCase cases[] = {
      {"empty list", {0x00, 0x00, 0x00}, std::vector<Bytes>{}},
      {"one entry",
       {0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0xaa, 0xbb},
       std::vector<Bytes>{{0xaa, 0xbb}}},
      {"two entries in order",
       {0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x02, 0x03},
       std::vector<Bytes>{{0x01}, {0x02, 0x03}}},
      // An empty entry followed by more of the list is read (and fails later, as a certificate).
      {"empty entry in the middle",
       {0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09},
       std::vector<Bytes>{{}, {0x09}}},
      // Three bytes at the end are too few to read another entry.
      {"empty entry at the end",
       {0x00, 0x00, 0x07, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00},
       std::nullopt},
      {"only an empty entry", {0x00, 0x00, 0x03, 0x00, 0x00, 0x00}, std::nullopt},
      {"one byte left over", {0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x09, 0x00}, std::nullopt},
      {"entry longer than the list",
       {0x00, 0x00, 0x05, 0x00, 0x00, 0x03, 0x01, 0x02},
       std::nullopt},
      {"list shorter than the body",
       {0x00, 0x00, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00},
       std::nullopt},
      {"list longer than the body", {0x00, 0x00, 0x05, 0x00, 0x00, 0x01, 0x09}, std::nullopt},
      {"no list length", {0x00, 0x00}, std::nullopt},
      {"empty body", {}, std::nullopt},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = decodeCertificateList(c.body);
    // Refused bodies are checked for both the message text and the alert, not just for failure.
    if (!c.entries) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text, "local error: tls: unexpected message");
      EXPECT_EQ(result.error().alert, std::optional<std::uint8_t>(10));
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().text;
    ASSERT_EQ(result->size(), c.entries->size());
    for (std::size_t i = 0; i < result->size(); ++i) {
      // Each entry is copied into Bytes so it can be compared with the expected vector whatever
      // its own type; streaming i names the entry that differs.
      EXPECT_EQ(Bytes(result.value()[i].begin(), result.value()[i].end()), (*c.entries)[i]) << i;
    }
  }
}

}  // namespace
}  // namespace vx::x509
