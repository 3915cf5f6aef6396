// A handshake replayed in memory: the client with a fixed random source and clock, so that it
// sends the same bytes every time, and a stream that answers with the server's bytes recorded
// once against a live server (record_handshake.cpp, make_transcripts.py).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/random.h"
#include "net/stream.h"
#include "tls/client.h"

namespace vx::bench {

// The name on the recorded servers' certificates.
inline constexpr char kServerName[] = "localhost";

// A recorded handshake file: the clock's seconds (8 bytes, big-endian), then the server's bytes.
struct Transcript {
  std::int64_t clock = 0;
  Bytes server;
};

// splitmix64 from a fixed seed: the same bytes for every handshake, different for every draw.
inline Random fixedRandom() {
  auto state = std::make_shared<std::uint64_t>(0x62656e63686d6b21ULL);
  return [state](std::span<std::uint8_t> out) -> Status {
    for (std::uint8_t& b : out) {
      std::uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      b = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
    return {};
  };
}

// The client as recorded and replayed: the fixed random source, the clock at `seconds`.
inline tls::ClientConfig fixedConfig(std::int64_t seconds) {
  tls::ClientConfig config;
  config.serverName = kServerName;
  config.random = fixedRandom();
  config.clock = [seconds] { return WallTime{seconds, 0}; };
  config.aesInstructions = true;
  return config;
}

// The server's side of a connection from a recording: reads deliver the recorded bytes, then
// the end of the stream; the client's writes are accepted and dropped.
class ReplayStream : public net::Stream {
 public:
  explicit ReplayStream(ByteView server) : server_(server) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min(buf.size(), server_.size());
    std::copy_n(server_.begin(), n, buf.begin());
    server_ = server_.subspan(n);
    return n;
  }
  Status write(ByteView) override { return {}; }
  Status close() override { return {}; }

 private:
  ByteView server_;
};

}  // namespace vx::bench
