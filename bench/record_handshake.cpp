// Records the server's side of one handshake of the fixed client (replay.h) with a live server,
// for the in-memory handshake of the micro-benchmarks.
//
//   vx_record_handshake PORT OUTPUT_FILE     (the server listens on localhost:PORT)
//
// The trust store is the environment's (SSL_CERT_FILE, SSL_CERT_DIR). The file holds the clock
// the handshake ran at, then every byte the server sent up to its Finished.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "net/dial.h"
#include "replay.h"

namespace {

// Passes everything through and keeps what the server sent.
class RecordingStream : public vx::net::Stream {
 public:
  RecordingStream(std::unique_ptr<vx::net::Stream> inner, vx::Bytes& server)
      : inner_(std::move(inner)), server_(server) {}

  vx::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = inner_->read(buf);
    if (n) server_.insert(server_.end(), buf.begin(), buf.begin() + static_cast<long>(*n));
    return n;
  }
  vx::Status write(vx::ByteView data) override { return inner_->write(data); }
  vx::Status close() override { return inner_->close(); }

 private:
  std::unique_ptr<vx::net::Stream> inner_;
  vx::Bytes& server_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vx_record_handshake PORT OUTPUT_FILE\n");
    return 2;
  }
  const std::int64_t now = std::time(nullptr);
  auto stream = vx::net::dialTcp(std::string(vx::bench::kServerName) + ":" + argv[1]);
  if (!stream) {
    std::fprintf(stderr, "%s\n", stream.error().text.c_str());
    return 1;
  }
  vx::Bytes server;
  auto conn = vx::tls::handshake(std::make_unique<RecordingStream>(std::move(*stream), server),
                                 vx::bench::fixedConfig(now));
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().text.c_str());
    return 1;
  }
  (void)conn.value()->close();
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 1;
  for (int shift = 56; shift >= 0; shift -= 8)
    std::fputc(static_cast<int>(now >> shift) & 0xff, out);
  std::fwrite(server.data(), 1, server.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
