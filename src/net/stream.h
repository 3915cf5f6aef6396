// A connected byte stream: what the TLS client reads from and writes to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/result.h"

namespace vx::net {

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at most buf.size() bytes; 0 means the peer ended the stream in an orderly way.
  // Fails with the connection's read failure text.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
  // Hands all of data to the connection as one write (repeated only for partial writes).
  // Fails with the connection's write failure text.
  virtual Status write(ByteView data) = 0;
  // Closes the connection; later reads and writes fail. Reports the failure of closing.
  virtual Status close() = 0;
};

}  // namespace vx::net
