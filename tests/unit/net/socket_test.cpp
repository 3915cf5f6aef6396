/*
 * Unit tests for the Stream returned by dialTcp: orderly end, reset by the peer, the one deadline
 * shared by reads and writes, and use after close. Failure texts name the call and both ends.
 */
#include "net/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include "listener.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// A connection from dialTcp to a loopback listener, and the listener's end of it.
struct Pair {
  std::unique_ptr<Stream> client;
  testing::Fd server;
  std::string route;  // "LOCAL->PEER" as the client's failure texts print it
};

// Dials first, then accepts, since the listener's queue holds the connection in between.
// getpeername on the server end gives the client's local port for the route.
Pair connectPair(testing::Listener& listener, DialLimits limits = {}) {
  auto stream = dialTcp(listener.address(), limits);
  EXPECT_TRUE(stream.ok());
  Pair pair{std::move(stream).value(), listener.accept(), ""};
  sockaddr_in client{};
  socklen_t len = sizeof client;
  ::getpeername(pair.server.get(), reinterpret_cast<sockaddr*>(&client), &len);
  pair.route = "127.0.0.1:" + std::to_string(ntohs(client.sin_port)) + "->" + listener.address();
  return pair;
}

// SO_LINGER on with a zero time makes the close send a reset instead of an orderly end.
void resetFromServer(testing::Fd& server) {
  const linger abort{1, 0};
  ::setsockopt(server.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  server = testing::Fd();
}

TEST(Socket, ReadsDataThenTheOrderlyEnd) {
  testing::Listener listener;
  auto pair = connectPair(listener);
  ASSERT_EQ(::send(pair.server.get(), "hello", 5, 0), 5);
  pair.server = testing::Fd();
  std::vector<std::uint8_t> buf(16);
  std::string got;
  while (true) {
    // A read of 0 marks the peer's orderly end; before it, the five bytes may arrive over more
    // than one read.
    auto n = pair.client->read(buf);
    ASSERT_TRUE(n.ok()) << n.error().text;
    if (n.value() == 0) break;
    got.append(buf.begin(), buf.begin() + static_cast<long>(n.value()));
  }
  EXPECT_EQ(got, "hello");
}

TEST(Socket, ResetByThePeerNamesBothEndsAndTheCall) {
  testing::Listener listener;
  auto pair = connectPair(listener);
  resetFromServer(pair.server);
  std::vector<std::uint8_t> buf(16);
  auto n = pair.client->read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text, "read tcp " + pair.route + ": recv: Connection reset by peer");
}

// A write on a connection the peer has dropped fails and does not end the process (SIGPIPE).
TEST(Socket, WriteAfterResetFailsWithTheSendText) {
  testing::Listener listener;
  auto pair = connectPair(listener);
  resetFromServer(pair.server);
  // The pause gives the reset time to reach the client, and the loop lets some writes succeed
  // first. Only the prefix is compared, not the system message after it.
  std::this_thread::sleep_for(50ms);
  Status status;
  for (int i = 0; i < 100 && status.ok(); ++i) status = pair.client->write(asBytes("data"));
  ASSERT_FALSE(status.ok());
  const std::string prefix = "write tcp " + pair.route + ": send: ";
  EXPECT_EQ(status.error().text.substr(0, prefix.size()), prefix);
}

TEST(Socket, ReadFromASilentPeerEndsAtTheDeadline) {
  testing::Listener listener;
  // The second DialLimits field is a 300 ms deadline for reads and writes, while connecting may
  // take up to 10 s.
  auto pair = connectPair(listener, {10s, 300ms});
  std::vector<std::uint8_t> buf(16);
  const auto start = steady_clock::now();
  auto n = pair.client->read(buf);
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().text, "read tcp " + pair.route + ": i/o timeout");
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5s);
}

TEST(Socket, WriteToAPeerThatNeverReadsEndsAtTheDeadline) {
  testing::Listener listener;
  auto pair = connectPair(listener, {10s, 300ms});
  // The server never reads, so a 64 MiB write cannot finish and reaches the deadline.
  const std::vector<std::uint8_t> big(64 << 20);
  auto status = pair.client->write(big);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "write tcp " + pair.route + ": i/o timeout");
}

// The deadline starts with the first read or write and then covers them all.
TEST(Socket, OneDeadlineFromTheFirstWriteToTheEnd) {
  testing::Listener listener;
  auto pair = connectPair(listener, {10s, 300ms});
  // 400 ms is longer than the deadline, so the write still succeeding shows the clock had not
  // started.
  std::this_thread::sleep_for(400ms);  // before the first write: not counted
  ASSERT_TRUE(pair.client->write(asBytes("hello")).ok());
  std::vector<std::uint8_t> buf(16);
  // This read waits out the rest of the deadline; the next write then fails at once.
  EXPECT_FALSE(pair.client->read(buf).ok());
  const auto start = steady_clock::now();
  auto status = pair.client->write(asBytes("again"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "write tcp " + pair.route + ": i/o timeout");
  EXPECT_LT(steady_clock::now() - start, 100ms);
}

TEST(Socket, ReadsAndWritesFailAfterClose) {
  testing::Listener listener;
  auto pair = connectPair(listener);
  EXPECT_TRUE(pair.client->close().ok());
  std::vector<std::uint8_t> buf(16);
  EXPECT_FALSE(pair.client->read(buf).ok());
  EXPECT_FALSE(pair.client->write(asBytes("x")).ok());
  // A second close also succeeds.
  EXPECT_TRUE(pair.client->close().ok());
}

}  // namespace
}  // namespace vx::net
