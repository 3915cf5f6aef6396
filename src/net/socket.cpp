/*
 * Owns one non-blocking TCP descriptor. connect opens it, waits for the connect under
 * limits.connect, records the local and peer endpoints and sets TCP_NODELAY. read and write retry
 * recv and send, and when the socket would block they poll until a single deadline runs out. That
 * deadline is set by begin on the first read or write, so await must only run after begin. Every
 * failure text names the LOCAL->PEER route built from the recorded endpoints.
 */
#include "net/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "net/address.h"

namespace vx::net {

namespace {

using Clock = std::chrono::steady_clock;

// On failed, errno still holds poll's error for the caller.
enum class Wait { ready, timedOut, failed };

// Waits until `fd` reports one of `events` or `deadline` passes; errno is set on failure.
Wait pollUntil(int fd, short events, Clock::time_point deadline) {
  // The time left is recomputed on each pass, so an EINTR retry or an early wakeup never stretches
  // the deadline.
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wait::timedOut;
    // Rounding up makes 0.3 ms left wait 1 ms rather than 0, which would only spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, events, 0};
    // The wait is capped at 2^30 ms so it fits poll's int timeout.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    if (n > 0) return Wait::ready;
    if (n < 0 && errno != EINTR) return Wait::failed;
  }
}

Error stepFailure(const char* step, int err) {
  return fail(std::string(step) + ": " + std::strerror(err));
}

}  // namespace

// The Socket takes the descriptor before connecting, so an early return from VX_TRY closes it
// through the destructor. A failure to set TCP_NODELAY is ignored.
Result<std::unique_ptr<Socket>> Socket::connect(const SockAddr& to, const DialLimits& limits) {
  const int fd = ::socket(to.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return stepFailure("socket", errno);
  // new is used because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<Socket> socket(new Socket(fd, limits.io));
  VX_TRY(socket->connectTo(to, limits.connect));
  socket->learnEndpoints(to);
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

// Closes only if close() has not already taken the descriptor, since close() sets fd_ to -1.
Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// The deadline is fixed before connect is called, so the limit covers the whole attempt.
Status Socket::connectTo(const SockAddr& to, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (::connect(fd_, to.get(), to.length) == 0) return {};
  // A non-blocking connect goes on in the background after EINPROGRESS, and after EINTR too.
  if (errno != EINPROGRESS && errno != EINTR) return stepFailure("connect", errno);
  // POLLOUT means the connect has finished, whether it succeeded or failed.
  switch (pollUntil(fd_, POLLOUT, deadline)) {
    case Wait::timedOut:
      return stepFailure("connect", ETIMEDOUT);
    case Wait::failed:
      return stepFailure("poll", errno);
    case Wait::ready:
      break;
  }
  // SO_ERROR holds the connect's result. If getsockopt itself fails, its own errno is reported.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return stepFailure("connect", err);
  return {};
}

// local_ stays empty if getsockname fails. If getpeername fails, the peer falls back to the dialed
// address.
void Socket::learnEndpoints(const SockAddr& to) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    local_ = endpointOf(reinterpret_cast<sockaddr*>(&ss), len);
  }
  len = sizeof ss;
  std::optional<Endpoint> peer;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    peer = endpointOf(reinterpret_cast<sockaddr*>(&ss), len);
  }
  peer_ = peer ? *peer : *endpointOf(to.get(), to.length);
}

// Endpoint equality compares the IP, its zone and the port.
bool Socket::selfConnected() const { return !local_ || *local_ == peer_; }

// Each pass calls begin again, so a retry after a wait still sees an expired deadline. A return of
// 0 from recv is passed on as end of stream.
Result<std::size_t> Socket::read(std::span<std::uint8_t> buf) {
  while (true) {
    VX_TRY(begin("read", "recv"));
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ioFailure("read", "recv", errno);
    VX_TRY(await(POLLIN, "read"));
  }
}

// Partial sends move the view forward until nothing is left. MSG_NOSIGNAL makes a closed peer an
// EPIPE failure instead of a SIGPIPE. An empty write still runs begin, so it starts the deadline
// and fails on a closed socket.
Status Socket::write(ByteView data) {
  while (true) {
    VX_TRY(begin("write", "send"));
    if (data.empty()) return {};
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data = data.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ioFailure("write", "send", errno);
    VX_TRY(await(POLLOUT, "write"));
  }
}

// A second call does nothing and returns success.
Status Socket::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is released even when close reports a failure; it is never closed twice.
  if (::close(fd) != 0) return fail("close tcp " + route() + ": close: " + std::strerror(errno));
  return {};
}

// The deadline starts with the first read or write and covers all later ones.
Status Socket::begin(const char* op, const char* step) {
  // After close(), any read or write fails with the EBADF text.
  if (fd_ < 0) return ioFailure(op, step, EBADF);
  // Set only once; later calls reuse the same deadline.
  if (!deadline_) deadline_ = Clock::now() + io_;
  if (Clock::now() >= *deadline_) return timeout(op);
  return {};
}

Status Socket::await(short events, const char* op) {
  switch (pollUntil(fd_, events, *deadline_)) {
    case Wait::timedOut:
      return timeout(op);
    case Wait::failed:
      return ioFailure(op, "poll", errno);
    case Wait::ready:
      break;
  }
  return {};
}

Error Socket::ioFailure(const char* op, const char* step, int err) const {
  return fail(std::string(op) + " tcp " + route() + ": " + step + ": " + std::strerror(err));
}

Error Socket::timeout(const char* op) const {
  return fail(std::string(op) + " tcp " + route() + ": i/o timeout");
}

// When the local endpoint is unknown, formatEndpoint is given no address and port 0.
std::string Socket::route() const {
  const std::string local =
      local_ ? formatEndpoint(local_->ip, local_->port) : formatEndpoint(std::nullopt, 0);
  return local + "->" + formatEndpoint(peer_.ip, peer_.port);
}

}  // namespace vx::net
