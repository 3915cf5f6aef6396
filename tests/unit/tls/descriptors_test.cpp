// No descriptor outlives a secure dial that failed, wherever it failed: before connecting, at
// the connect, in the handshake, or at the read time limit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "../net/listener.h"
#include "net/dial.h"
#include "tls/client.h"

namespace vx::tls {
namespace {

using net::testing::Fd;
using net::testing::Listener;

// The process's open descriptors and what each refers to (the listing's own left out).
std::map<int, std::string> openDescriptors() {
  std::map<int, std::string> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == own) continue;
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    (void)::readlink(path.c_str(), target, sizeof target - 1);
    fds[fd] = target;
  }
  ::closedir(dir);
  return fds;
}

// Waits until the peer has sent something (the ClientHello) or closed; false after 5 s.
bool awaitClient(const Fd& conn) {
  pollfd p{conn.get(), POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1;
}

// Reads until the client closes its end, for at most 5 s.
void drainUntilClosed(const Fd& conn) {
  char buf[4096];
  while (awaitClient(conn) && ::recv(conn.get(), buf, sizeof buf, 0) > 0) {
  }
}

void sendText(const Fd& conn, std::string_view text) {
  (void)!::send(conn.get(), text.data(), text.size(), MSG_NOSIGNAL);
}

// What the server does with the one connection it accepts.
using Behaviour = std::function<void(const Fd&)>;

const Behaviour closesItsEnd = [](const Fd& conn) {
  ::shutdown(conn.get(), SHUT_WR);
  drainUntilClosed(conn);
};

const Behaviour sendsHttp = [](const Fd& conn) {
  awaitClient(conn);
  sendText(conn, "HTTP/1.1 400 Bad Request\r\n\r\n");
  drainUntilClosed(conn);
};

const Behaviour sendsFatalAlert = [](const Fd& conn) {
  awaitClient(conn);
  sendText(conn, std::string("\x15\x03\x01\x00\x02\x02\x28", 7));
  drainUntilClosed(conn);
};

const Behaviour resets = [](const Fd& conn) {
  awaitClient(conn);
  const linger abortive{1, 0};
  ::setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
};

const Behaviour staysSilent = [](const Fd& conn) { drainUntilClosed(conn); };

// Runs `dial` against a listener whose one connection `server` handles, and returns the
// failure's text. The descriptors open before and after must be the same.
std::string failsWithoutLeaking(const std::function<std::string(const std::string&)>& dial,
                                const Behaviour& server) {
  Listener listener;
  const auto before = openDescriptors();
  std::thread peer([&] {
    Fd conn = listener.accept();
    server(conn);
  });
  const std::string text = dial(listener.address());
  peer.join();
  EXPECT_EQ(openDescriptors(), before) << text;
  return text;
}

std::string secureDialFailure(const std::string& address) {
  auto conn = secureDial(address);
  EXPECT_FALSE(conn.ok()) << address;
  return conn ? std::string() : conn.error().text;
}

// The handshake over a connection with short time limits, as the secure dial runs it.
std::string shortLimitFailure(const std::string& address) {
  auto stream =
      net::dialTcp(address, {std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
  if (!stream) return stream.error().text;
  ClientConfig config;
  config.serverName = "127.0.0.1";
  auto conn = handshake(std::move(stream).value(), std::move(config));
  EXPECT_FALSE(conn.ok());
  return conn ? std::string() : conn.error().text;
}

TEST(Descriptors, NoneLeftAfterADialThatFailsBeforeTheHandshake) {
  const std::string refused = "127.0.0.1:" + std::to_string(net::testing::freePort());
  const auto before = openDescriptors();
  for (const std::string& address :
       {std::string("127.0.0.1:70000"), refused, std::string("no-such-host.invalid:443")}) {
    const std::string text = secureDialFailure(address);
    EXPECT_EQ(openDescriptors(), before) << address << ": " << text;
  }
}

TEST(Descriptors, NoneLeftAfterAConnectThatTimesOut) {
  net::testing::FullListener silent;
  const auto before = openDescriptors();
  const std::string text = shortLimitFailure(silent.address());
  EXPECT_EQ(text, "dial tcp " + silent.address() + ": connect: Connection timed out");
  EXPECT_EQ(openDescriptors(), before);
}

TEST(Descriptors, NoneLeftAfterAHandshakeThatFails) {
  struct Case {
    const char* what;
    const Behaviour& server;
    std::string textStart;
  };
  const Case cases[] = {
      {"the server closes its end", closesItsEnd, "EOF"},
      {"the server answers in HTTP", sendsHttp, "tls: oversized record received with length 20527"},
      {"the server sends a fatal alert", sendsFatalAlert, "remote error: tls: handshake failure"},
      {"the server resets", resets, "read tcp 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    const std::string text = failsWithoutLeaking(secureDialFailure, c.server);
    EXPECT_EQ(text.substr(0, c.textStart.size()), c.textStart) << c.what << ": " << text;
  }
}

TEST(Descriptors, NoneLeftAfterTheReadTimeLimit) {
  const std::string text = failsWithoutLeaking(shortLimitFailure, staysSilent);
  EXPECT_NE(text.find(": i/o timeout"), std::string::npos) << text;
}

}  // namespace
}  // namespace vx::tls
