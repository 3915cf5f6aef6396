// The record reader, fed the server's side of a connection. The input starts with four bytes
// that steer the reading, then the server's bytes:
//   byte 0  the suite (index into the suite table) whose protection applies after the server's
//           ChangeCipherSpec, with fixed keys: MAC key bytes 0x6d, key bytes 0x6b, IV bytes 0x69
//           (the fixed IV is cut only for AEAD suites and for CBC at TLS 1.0)
//   byte 1  the version (0..2 for TLS 1.0..1.2), set once the first message has been read
//   byte 2, 3  sixteen reads, most significant bit first: 0 reads a handshake message, 1 the
//           ChangeCipherSpec
// The reads stop at the first failure, whose alert is then sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "memory_stream.h"
#include "tls/cipher.h"
#include "tls/messages.h"
#include "tls/record.h"
#include "tls/suites.h"

namespace {

using namespace vx;

constexpr std::uint16_t kVersions[] = {0x0301, 0x0302, 0x0303};

SecretBytes filled(std::size_t n, std::uint8_t value) { return SecretBytes(Bytes(n, value)); }

std::unique_ptr<tls::RecordProtection> fixedProtection(const tls::Suite& suite,
                                                       std::uint16_t version) {
  const bool cutIv = suite.mac == tls::Mac::aead || version == 0x0301;
  tls::DirectionKeys keys{filled(suite.macKeyLen, 0x6d), filled(suite.keyLen, 0x6b),
                          filled(cutIv ? suite.fixedIvLen : 0, 0x69)};
  auto zeros = [](std::span<std::uint8_t> out) -> Status {
    std::fill(out.begin(), out.end(), 0);
    return {};
  };
  return tls::makeProtection(suite, version, std::move(keys), zeros);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto suites = tls::suiteTable();
  const tls::Suite& suite = suites[data[0] % suites.size()];
  const std::uint16_t version = kVersions[data[1] % 3];
  const unsigned plan = static_cast<unsigned>(data[2]) << 8 | data[3];
  if (!fixedProtection(suite, version)) return 0;  // a suite never offered

  fuzz::MemoryStream stream(ByteView(data + 4, size - 4));
  tls::RecordLayer records(stream);
  Status status;
  bool versionSet = false;
  for (int step = 15; step >= 0 && status; --step) {
    if (plan >> step & 1) {
      status = records.readChangeCipherSpec(fixedProtection(suite, version));
      continue;
    }
    auto message = records.readHandshake();
    if (!message) {
      status = std::move(message).error();
      continue;
    }
    // A message is whole, its header states its length and its type is one the layer knows.
    const Bytes& raw = message->raw;
    if (raw.size() < 4 || raw[0] != message->type ||
        (std::size_t{raw[1]} << 16 | std::size_t{raw[2]} << 8 | raw[3]) != raw.size() - 4 ||
        !tls::isRecognisedType(message->type)) {
      __builtin_trap();
    }
    if (!versionSet) {
      records.setVersion(version);
      versionSet = true;
    }
  }
  if (!status) {
    const Error failure = records.abort(status.error());
    if (failure.text.empty()) __builtin_trap();
  } else {
    (void)records.sendCloseNotify();
  }
  return 0;
}
