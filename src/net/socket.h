// The owned TCP socket: the connect with its time limit, and reads and writes under one
// deadline, with their failure texts.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "net/dial.h"
#include "net/sockaddr.h"
#include "net/stream.h"

namespace vx::net {

class Socket final : public Stream {
 public:
  // Creates a non-blocking TCP socket for `to` and connects it, waiting at most limits.connect.
  // Fails with "socket: DESC" or "connect: DESC" (the ETIMEDOUT text when the limit passes).
  static Result<std::unique_ptr<Socket>> connect(const SockAddr& to, const DialLimits& limits);

  ~Socket() override;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // True when the local end equals the peer (a connection to itself) or could not be read.
  bool selfConnected() const;

  // Reads and writes share one deadline, limits.io after the first of them. Failures read
  // "read tcp LOCAL->PEER: recv: DESC", "write tcp LOCAL->PEER: send: DESC", or
  // "read tcp LOCAL->PEER: i/o timeout" when the deadline has passed.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Status write(ByteView data) override;
  // Closes the descriptor; fails with "close tcp LOCAL->PEER: close: DESC".
  Status close() override;

 private:
  Socket(int fd, std::chrono::milliseconds io) : fd_(fd), io_(io) {}

  Status connectTo(const SockAddr& to, std::chrono::milliseconds limit);
  void learnEndpoints(const SockAddr& to);
  Status begin(const char* op, const char* step);
  Status await(short events, const char* op);
  Error ioFailure(const char* op, const char* step, int err) const;
  Error timeout(const char* op) const;
  std::string route() const;

  int fd_;
  std::chrono::milliseconds io_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::optional<Endpoint> local_;
  Endpoint peer_;
};

}  // namespace vx::net
