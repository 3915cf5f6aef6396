/*
 * Unit tests for name lookup: how getaddrinfo failure codes become texts, a real lookup of
 * localhost, and a name holding a NUL byte.
 */
#include "net/lookup.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>

namespace vx::net {
namespace {

// Only EAI_NONAME and EAI_NODATA become "no such host". Other codes print "getaddrinfo:" and the
// system's message; for EAI_SYSTEM the message comes from the errno passed in.
TEST(LookupFailure, HostNotFoundCodesAndOtherCodes) {
  const std::tuple<int, int, std::string> cases[] = {
      {EAI_NONAME, 0, "lookup h.example: no such host"},
      {EAI_NODATA, 0, "lookup h.example: no such host"},
      {EAI_AGAIN, 0, "lookup h.example: getaddrinfo: Temporary failure in name resolution"},
      {EAI_FAIL, 0, "lookup h.example: getaddrinfo: Non-recoverable failure in name resolution"},
      {EAI_MEMORY, 0, "lookup h.example: getaddrinfo: Memory allocation failure"},
      {EAI_SYSTEM, EMFILE, "lookup h.example: getaddrinfo: Too many open files"},
  };
  for (const auto& [code, err, text] : cases) {
    EXPECT_EQ(lookupFailure("h.example", code, err).text, text);
  }
}

TEST(LookupHost, ResolvesLocalhostThroughTheSystem) {
  auto found = lookupHost("localhost");
  ASSERT_TRUE(found.ok()) << found.error().text;
  EXPECT_NE(std::find(found->begin(), found->end(), ipv4(127, 0, 0, 1)), found->end());
}

TEST(LookupHost, NameWithANulByteIsNoHost) {
  using namespace std::string_literals;
  // The NUL sits inside the name, and the failure text keeps it unchanged.
  auto found = lookupHost("localhost\0x"s);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text, "lookup localhost\0x: no such host"s);
}

}  // namespace
}  // namespace vx::net
