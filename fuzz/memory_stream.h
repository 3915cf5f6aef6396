// The server's side of a connection as bytes in memory: reads deliver them in order, then the
// orderly end of the stream; the client's writes are accepted, and kept when asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "net/stream.h"

namespace vx::fuzz {

// What the client did to the connection; it outlives the stream, which the client owns.
struct ClientSide {
  std::vector<Bytes> writes;
  bool closed = false;
};

class MemoryStream : public net::Stream {
 public:
  explicit MemoryStream(ByteView server, ClientSide* client = nullptr)
      : server_(server), client_(client) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (closed_) return fail("read on a closed stream");
    const std::size_t n = std::min(buf.size(), server_.size());
    std::copy_n(server_.begin(), n, buf.begin());
    server_ = server_.subspan(n);
    return n;
  }

  Status write(ByteView data) override {
    if (closed_) return fail("write on a closed stream");
    if (client_) client_->writes.emplace_back(data.begin(), data.end());
    return {};
  }

  Status close() override {
    closed_ = true;
    if (client_) client_->closed = true;
    return {};
  }

 private:
  ByteView server_;
  ClientSide* client_;
  bool closed_ = false;
};

}  // namespace vx::fuzz
