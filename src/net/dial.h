// Connecting: the address split, the port test, the lookup and the connection attempts.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "net/stream.h"

namespace vx::net {

struct DialLimits {
  std::chrono::milliseconds connect{10000};  // each TCP connect attempt
  std::chrono::milliseconds io{30000};       // from the first write to the end of the close
};

// Splits "host:port", tests the port, resolves the host and connects, trying the addresses one
// at a time. Fails with the "dial tcp ..." / "lookup ..." texts.
Result<std::unique_ptr<Stream>> dialTcp(std::string_view address, const DialLimits& limits = {});

// The server name: the text before the last colon (the whole text if there is none).
std::string_view serverNameOf(std::string_view address);

}  // namespace vx::net
