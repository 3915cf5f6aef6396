// The Certificate message body: the list decoder, then the parser on each entry.
#include <cstddef>
#include <cstdint>

#include "x509/certificate.h"
#include "x509/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vx::ByteView body(data, size);
  auto entries = vx::x509::decodeCertificateList(body);
  if (!entries) return 0;
  for (vx::ByteView der : *entries) {
    // Every entry lies inside the body.
    if (der.data() < body.data() || der.data() + der.size() > body.data() + body.size()) {
      __builtin_trap();
    }
    (void)vx::x509::parseCertificate(der);
  }
  return 0;
}
