/*
 * Unit tests for dialTcp against loopback peers. They cover refused connections, whose text names
 * the address in printed form, and parse and port failures, reported before any connection and
 * with no address. They also check that every this-machine form reaches an IPv4 listener, test the
 * connect time limit, and check serverNameOf.
 */
#include "net/dial.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "listener.h"

namespace vx::net {
namespace {

using testing::FullListener;
using testing::Listener;

// Binding a socket to ::1 on port 0 tells whether IPv6 loopback exists here, so the IPv6 test can
// be skipped instead of failing.
bool ipv6LoopbackWorks() {
  testing::Fd fd(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  sin6.sin6_addr = in6addr_loopback;
  return fd.get() >= 0 && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sin6), sizeof sin6) == 0;
}

// Folds the result into one string: "connected" on success, otherwise the failure text.
std::string dialFailure(const std::string& address, const DialLimits& limits = {}) {
  auto stream = dialTcp(address, limits);
  return stream.ok() ? "connected" : stream.error().text;
}

TEST(DialTcp, RefusedConnectionsNameTheAddressAsListed) {
  const std::string p = std::to_string(testing::freePort());
  const std::string refused = ": connect: Connection refused";
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + p, "dial tcp 127.0.0.1:" + p + refused},
      {"127.000.000.001:" + p, "dial tcp 127.0.0.1:" + p + refused},
      {"127.0.0.1:+" + p, "dial tcp 127.0.0.1:" + p + refused},
      {"127.0.0.1:00" + p, "dial tcp 127.0.0.1:" + p + refused},
      {":" + p, "dial tcp :" + p + refused},
      {"0.0.0.0:" + p, "dial tcp 0.0.0.0:" + p + refused},
      {"[::]:" + p, "dial tcp [::]:" + p + refused},
      {"[::ffff:127.0.0.1]:" + p, "dial tcp 127.0.0.1:" + p + refused},
      {"[::ffff:0.0.0.0]:" + p, "dial tcp 0.0.0.0:" + p + refused},
      {"[127.0.0.1]:" + p, "dial tcp 127.0.0.1:" + p + refused},
      {"localhost:" + p, "dial tcp 127.0.0.1:" + p + refused},
      {"[localhost]:" + p, "dial tcp 127.0.0.1:" + p + refused},
  };
  for (const auto& [address, text] : cases) EXPECT_EQ(dialFailure(address), text) << address;
}

TEST(DialTcp, RefusedOverIPv6Loopback) {
  if (!ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string p = std::to_string(testing::freePort());
  EXPECT_EQ(dialFailure("[::1]:" + p), "dial tcp [::1]:" + p + ": connect: Connection refused");
  // 0:0::1 prints compressed as ::1.
  EXPECT_EQ(dialFailure("[0:0::1]:" + p), "dial tcp [::1]:" + p + ": connect: Connection refused");
}

TEST(DialTcp, FailuresBeforeAnyConnectionCarryNoAddress) {
  // These texts have no address after "dial tcp", and the port error names only the port text.
  const std::pair<std::string, std::string> cases[] = {
      {"::1:443", "dial tcp: address ::1:443: too many colons in address"},
      {"[::1:443", "dial tcp: address [::1:443: missing ']' in address"},
      // The port is tested before the host is looked up.
      {"no-such-host.invalid:70000", "dial tcp: address 70000: invalid port"},
      {"no-such-host.invalid:-1", "dial tcp: address -1: invalid port"},
      {"127.0.0.1:65536", "dial tcp: address 65536: invalid port"},
  };
  for (const auto& [address, text] : cases) EXPECT_EQ(dialFailure(address), text) << address;
}

// Every form that stands for this machine reaches a listener on 127.0.0.1, over IPv4.
TEST(DialTcp, ThisMachineAndMappedAddressesReachIPv4Loopback) {
  Listener listener;
  const std::string p = std::to_string(listener.port());
  // Each address makes a new connection; accepting it and receiving the one byte shows it reached
  // this listener.
  for (const std::string& address :
       {"127.0.0.1:" + p, ":" + p, "0.0.0.0:" + p, "[::]:" + p, "[::ffff:127.0.0.1]:" + p,
        "localhost:" + p, "127.0.0.1:+0" + p}) {
    auto stream = dialTcp(address);
    ASSERT_TRUE(stream.ok()) << address << ": " << stream.error().text;
    auto peer = listener.accept();
    ASSERT_GE(peer.get(), 0);
    ASSERT_TRUE(stream.value()->write(asBytes("x")).ok());
    char c = 0;
    EXPECT_EQ(::recv(peer.get(), &c, 1, 0), 1) << address;
    EXPECT_EQ(c, 'x');
  }
}

// The silent listener's accept queue is full, so the connect stays pending until the 300 ms limit
// given as the first DialLimits field; the bounds leave room for timer slack.
TEST(DialTcp, ConnectAttemptEndsAtTheLimitAsTimedOut) {
  FullListener silent;
  const auto start = std::chrono::steady_clock::now();
  const std::string text = dialFailure(silent.address(), {std::chrono::milliseconds(300), {}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text, "dial tcp " + silent.address() + ": connect: Connection timed out");
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Only the last colon and the port are dropped: brackets and zone stay, an empty host gives an
// empty name, and text with no colon is returned whole.
TEST(ServerNameOf, IsTheTextBeforeTheLastColon) {
  EXPECT_EQ(serverNameOf("example.com:443"), "example.com");
  EXPECT_EQ(serverNameOf("[::1]:443"), "[::1]");
  EXPECT_EQ(serverNameOf("[fe80::1%eth0]:+443"), "[fe80::1%eth0]");
  EXPECT_EQ(serverNameOf(":443"), "");
  EXPECT_EQ(serverNameOf("example.com."), "example.com.");
}

}  // namespace
}  // namespace vx::net
