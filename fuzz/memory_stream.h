// The server's side of a connection as bytes in memory: reads deliver them in order, then the
// orderly end of the stream; the client's writes are accepted and dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/result.h"
#include "net/stream.h"

namespace vx::fuzz {

class MemoryStream : public net::Stream {
 public:
  explicit MemoryStream(ByteView server) : server_(server) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (closed_) return fail("read on a closed stream");
    const std::size_t n = std::min(buf.size(), server_.size());
    std::copy_n(server_.begin(), n, buf.begin());
    server_ = server_.subspan(n);
    return n;
  }

  Status write(ByteView) override {
    if (closed_) return fail("write on a closed stream");
    return {};
  }

  Status close() override {
    closed_ = true;
    return {};
  }

 private:
  ByteView server_;
  bool closed_ = false;
};

}  // namespace vx::fuzz
