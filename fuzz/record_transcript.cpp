// Records a seed for the handshake fuzzer: runs the fixed client against a real server and
// writes every byte the client read from it to a file.
//
//   record_transcript HOST:PORT OUTPUT
//
// Prints the handshake's outcome on standard error; exits 0 whenever the bytes were written.
#include <cstdio>
#include <fstream>
#include <memory>

#include "fixed_client.h"
#include "net/dial.h"
#include "tls/client.h"

namespace {

using namespace vx;

// Passes everything through and keeps a copy of what was read.
class RecordingStream : public net::Stream {
 public:
  RecordingStream(std::unique_ptr<net::Stream> inner, Bytes& read)
      : inner_(std::move(inner)), read_(read) {}

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    auto n = inner_->read(buf);
    if (n) read_.insert(read_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    return n;
  }
  Status write(ByteView data) override { return inner_->write(data); }
  Status close() override { return inner_->close(); }

 private:
  std::unique_ptr<net::Stream> inner_;
  Bytes& read_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: record_transcript HOST:PORT OUTPUT\n");
    return 2;
  }
  fuzz::trustFuzzRoot(VX_FUZZ_DATA);
  auto tcp = net::dialTcp(argv[1]);
  if (!tcp) {
    std::fprintf(stderr, "%s\n", tcp.error().text.c_str());
    return 1;
  }
  Bytes transcript;
  auto conn = tls::handshake(std::make_unique<RecordingStream>(std::move(tcp.value()), transcript),
                             fuzz::fixedClientConfig());
  if (conn) {
    (void)(*conn)->close();
    std::fprintf(stderr, "handshake completed\n");
  } else {
    std::fprintf(stderr, "%s\n", conn.error().text.c_str());
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(transcript.data()),
            static_cast<std::streamsize>(transcript.size()));
  return out ? 0 : 1;
}
