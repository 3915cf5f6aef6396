// The validity-time decoder: the first byte is the element's tag, the rest its content.
#include <cstddef>
#include <cstdint>

#include "x509/time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto decoded = vx::x509::decodeTime(data[0], vx::ByteView(data + 1, size - 1));
  if (!decoded && decoded.error().text.empty()) __builtin_trap();
  return 0;
}
