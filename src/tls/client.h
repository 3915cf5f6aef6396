// The TLS client: the handshake over a connected stream, and the secure dial.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/random.h"
#include "common/result.h"
#include "net/stream.h"
#include "x509/certificate.h"

namespace vx::tls {

struct ClientConfig {
  std::string serverName;  // the host exactly as typed
  Random random = systemRandom;
  Clock clock = wallClock;
  std::optional<bool> aesInstructions;  // the processor test unless set
};

// A connection whose handshake completed.
class Conn {
 public:
  virtual ~Conn() = default;
  // The verified chains, each leaf first (exactly one after a verifying handshake).
  virtual const std::vector<std::vector<x509::Certificate>>& verifiedChains() const = 0;
  // Sends close_notify and closes the TCP connection; reports the first failure.
  virtual Status close() = 0;
};

// Runs the client handshake over `stream`. On failure the stream has been closed.
Result<std::unique_ptr<Conn>> handshake(std::unique_ptr<net::Stream> stream, ClientConfig config);

// Connects to "host:port" and completes the handshake with the default settings.
Result<std::unique_ptr<Conn>> secureDial(std::string_view address);

}  // namespace vx::tls
