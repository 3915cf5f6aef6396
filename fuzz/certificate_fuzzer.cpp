// Whole certificates through the DER reader and the X.509 parser.
#include <cstddef>
#include <cstdint>

#include "x509/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = vx::x509::parseCertificate(vx::ByteView(data, size));
  // A parsed certificate is the whole input, kept as received.
  if (parsed && parsed->der != vx::Bytes(data, data + size)) __builtin_trap();
  if (!parsed && parsed.error().text.empty()) __builtin_trap();
  return 0;
}
