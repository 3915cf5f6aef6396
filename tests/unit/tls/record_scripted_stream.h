// An in-memory connection for record-layer tests: the server's bytes come from a script, and
// every write the client makes is kept.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "net/stream.h"

namespace vx::tls::testing {

class ScriptedStream : public net::Stream {
 public:
  // Queues bytes from the server. Each chunk is delivered by reads of at most its size, so a
  // chunk boundary is a point where the client must read again.
  void send(ByteView chunk) {
    if (!chunk.empty()) chunks_.emplace_back(chunk.begin(), chunk.end());
  }

  // What a read returns once the script is used up: the end of the stream, or this failure.
  std::optional<Error> readFailure;
  // What every write returns (the write is still recorded).
  std::optional<Error> writeFailure;
  // Every write, in order.
  std::vector<Bytes> writes;

  // Bytes of the script that have not been read.
  std::size_t unread() const {
    std::size_t n = 0;
    for (const Bytes& c : chunks_) n += c.size();
    return n;
  }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (chunks_.empty()) {
      if (readFailure) return *readFailure;
      return std::size_t{0};
    }
    Bytes& front = chunks_.front();
    const std::size_t n = std::min(buf.size(), front.size());
    std::copy_n(front.begin(), n, buf.begin());
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) chunks_.pop_front();
    return n;
  }

  Status write(ByteView data) override {
    writes.emplace_back(data.begin(), data.end());
    if (writeFailure) return *writeFailure;
    return {};
  }

  Status close() override { return {}; }

 private:
  std::deque<Bytes> chunks_;
};

}  // namespace vx::tls::testing
