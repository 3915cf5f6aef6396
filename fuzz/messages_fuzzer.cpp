// The ServerHello and the server's first-flight messages. The first byte picks the parser:
//   0 ServerHello, 1 CertificateStatus, 2 CertificateRequest, 3 ServerHelloDone,
//   4 NewSessionTicket: the rest is the body (for CertificateRequest, byte 1 picks the version
//     as below and the body follows it);
//   5 ServerKeyExchange: byte 1 = version + 3 * family + 9 * key, with version 0..2 for
//     TLS 1.0..1.2, family 0..2 for RSA key transport, ECDHE-RSA, ECDHE-ECDSA, and key 0 or 1 for
//     the committed RSA or ECDSA leaf; the rest is the body, signed over the randoms below.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tls/key_exchange.h"
#include "tls/messages.h"
#include "tls/suites.h"
#include "x509/certificate.h"

namespace {

using namespace vx;

// The randoms the seeds' ServerKeyExchange signatures cover: 0x00..0x1f and 0x20..0x3f.
std::array<std::uint8_t, 32> fixedRandom(std::uint8_t first) {
  std::array<std::uint8_t, 32> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(first + i);
  return r;
}
const std::array<std::uint8_t, 32> kClientRandom = fixedRandom(0x00);
const std::array<std::uint8_t, 32> kServerRandom = fixedRandom(0x20);

constexpr std::uint16_t kVersions[] = {0x0301, 0x0302, 0x0303};
// One suite of each key exchange family.
constexpr std::uint16_t kFamilySuites[] = {0x002F, 0xC02F, 0xC02B};

std::array<x509::PublicKey, 2> keys;  // RSA, ECDSA

x509::PublicKey leafKey(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto cert = x509::parseCertificate(der);
  if (!cert) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), cert.error().text.c_str());
    std::abort();
  }
  return cert->key;
}

void serverKeyExchange(std::uint8_t selector, ByteView body) {
  const std::uint16_t version = kVersions[selector % 3];
  const tls::Suite* suite = tls::findSuite(kFamilySuites[selector / 3 % 3]);
  const x509::PublicKey& key = keys[selector / 9 % 2];
  auto share =
      tls::processServerKeyExchange(body, version, *suite, key, kClientRandom, kServerRandom);
  if (!share && !share.error().alert) __builtin_trap();  // every refusal sends an alert
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  keys[0] = leafKey(VX_FUZZ_DATA "/leaf_rsa.der");
  keys[1] = leafKey(VX_FUZZ_DATA "/leaf_ecdsa.der");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ByteView rest(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      (void)tls::parseServerHello(rest);
      break;
    case 1:
      (void)tls::parseCertificateStatus(rest);
      break;
    case 2:
      (void)tls::parseCertificateRequest(rest.subspan(1), kVersions[rest[0] % 3]);
      break;
    case 3:
      (void)tls::parseServerHelloDone(rest);
      break;
    case 4:
      (void)tls::parseNewSessionTicket(rest);
      break;
    case 5:
      serverKeyExchange(rest[0], rest.subspan(1));
      break;
  }
  return 0;
}
