// The whole client handshake against a server whose bytes are the input, over an in-memory
// connection. The client is the fixed one (fixed_client.h): the same hello, ephemeral key and
// clock every time, so a server transcript recorded against it replays to the end.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fixed_client.h"
#include "memory_stream.h"
#include "tls/client.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::fuzz::trustFuzzRoot(VX_FUZZ_DATA);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stream = std::make_unique<vx::fuzz::MemoryStream>(vx::ByteView(data, size));
  auto conn = vx::tls::handshake(std::move(stream), vx::fuzz::fixedClientConfig());
  if (!conn) {
    // Every failure reaches the user as a line of text.
    if (conn.error().text.empty()) __builtin_trap();
    return 0;
  }
  // A completed handshake reports exactly one verified chain, the server's leaf first.
  const auto& chains = (*conn)->verifiedChains();
  if (chains.size() != 1 || chains.front().empty()) __builtin_trap();
  (void)(*conn)->close();
  return 0;
}
