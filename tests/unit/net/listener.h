// Loopback peers for the connection tests: a listener, a free port and a listener whose
// accept queue is full so that new connection attempts stay pending.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vx::net::testing {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sin;
}

// A TCP listener on 127.0.0.1 with a port chosen by the system.
class Listener {
 public:
  explicit Listener(int backlog = 16) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sin = loopback(0);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(fd_.get(), backlog);
    socklen_t len = sizeof sin;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = ntohs(sin.sin_port);
  }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Takes one connection off the queue.
  Fd accept() { return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  Fd fd_;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections to it are refused).
inline std::uint16_t freePort() { return Listener().port(); }

// Connects from the test itself without waiting; true when the connection completed within
// `ms` milliseconds.
inline bool connectsWithin(const Fd& fd, std::uint16_t port, int ms) {
  sockaddr_in sin = loopback(port);
  ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  pollfd p{fd.get(), POLLOUT, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0;
}

// A listener that never accepts, with its queue filled so that further connection attempts
// stay pending until they are given up.
class FullListener {
 public:
  FullListener() : listener_(0) {
    for (int i = 0; i < 64; ++i) {
      Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      const bool connected = connectsWithin(fd, listener_.port(), 300);
      filler_.push_back(std::move(fd));
      if (!connected) return;
    }
  }
  std::uint16_t port() const { return listener_.port(); }
  std::string address() const { return listener_.address(); }

 private:
  Listener listener_;
  std::vector<Fd> filler_;
};

}  // namespace vx::net::testing
