// The whole client handshake against a server whose bytes are the input, over an in-memory
// connection. The client is the fixed one (fixed_client.h): the same hello, ephemeral key and
// clock every time, so a server transcript recorded against it replays to the end. Besides
// crashes, leaks and hangs, what the client wrote is checked against the rules for its records.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fixed_client.h"
#include "memory_stream.h"
#include "tls/client.h"

namespace {

using vx::Bytes;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

struct WrittenRecord {
  std::uint8_t type;
  std::uint16_t version;
  std::size_t write;  // which write carried it
};

// Splits every write into whole records: no write ends inside a record, and no record is empty
// or longer than a protected record can be.
std::vector<WrittenRecord> recordsOf(const std::vector<Bytes>& writes) {
  std::vector<WrittenRecord> records;
  for (std::size_t w = 0; w < writes.size(); ++w) {
    vx::Reader in(writes[w]);
    check(!in.empty());
    while (!in.empty()) {
      WrittenRecord r{0, 0, w};
      vx::Reader fragment;
      check(in.u8(r.type) && in.u16(r.version) && in.prefixed16(fragment));
      check(!fragment.empty() && fragment.remaining() <= 16384 + 2048);
      check(r.type == 20 || r.type == 21 || r.type == 22);
      records.push_back(r);
    }
  }
  return records;
}

// The ClientHello goes out alone in the first write, at TLS 1.0's record version; the other
// records share one version (the agreed one, or 0x0301 for an alert that refuses the
// ServerHello); at most the second flight or the final write of a failure, and then one alert,
// follow. An alert ends what is written, and is there exactly when the outcome calls for one.
void checkWrites(const vx::fuzz::ClientSide& client, std::optional<std::uint8_t> alert) {
  const std::vector<WrittenRecord> records = recordsOf(client.writes);
  check(client.writes.size() <= 3 && !records.empty());
  check(records[0].type == 22 && records[0].version == 0x0301 &&
        (records.size() == 1 || records[1].write == 1));
  for (std::size_t i = 1; i < records.size(); ++i) {
    check(records[i].version == records[1].version);
    check(records[i].type != 21 || i + 1 == records.size());
  }
  check((records.back().type == 21) == alert.has_value());
  check(client.closed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::fuzz::trustFuzzRoot(VX_FUZZ_DATA);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vx::fuzz::ClientSide client;
  auto stream = std::make_unique<vx::fuzz::MemoryStream>(vx::ByteView(data, size), &client);
  auto conn = vx::tls::handshake(std::move(stream), vx::fuzz::fixedClientConfig());
  if (!conn) {
    // Every failure of the handshake reaches the user as a line of text.
    check(!conn.error().text.empty());
    checkWrites(client, conn.error().alert);
    return 0;
  }
  // A completed handshake reports exactly one verified chain, the server's leaf first.
  const auto& chains = (*conn)->verifiedChains();
  check(chains.size() == 1 && !chains.front().empty());
  check((*conn)->close().ok());
  checkWrites(client, std::uint8_t{0});  // close_notify
  return 0;
}
