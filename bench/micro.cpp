// Micro-benchmarks of the probe's CPU-bound pieces: certificate parsing, validity-time decoding,
// the TLS 1.2 key schedule, record protection, and one whole handshake replayed in memory
// (bench/data, made by make_transcripts.py). Each runs in one process, so libcrypto's one-time
// set-up is paid before the first iteration and not per iteration, unlike in a probe.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "replay.h"
#include "tls/cipher.h"
#include "tls/key_schedule.h"
#include "tls/suites.h"
#include "x509/certificate.h"
#include "x509/time.h"

namespace vx::bench {
namespace {

constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::uint16_t kAes128Gcm = 0xC02F;  // TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
constexpr std::uint16_t kAes128Cbc = 0xC013;  // TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA

Bytes readData(const std::string& name) {
  std::ifstream in(std::string(VX_BENCH_DATA) + "/" + name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vx_microbench: cannot read %s/%s\n", VX_BENCH_DATA, name.c_str());
    std::exit(2);
  }
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Transcript readTranscript(const std::string& name) {
  const Bytes file = readData(name);
  Transcript t;
  for (std::size_t i = 0; i < 8; ++i) t.clock = t.clock << 8 | file[i];
  t.server.assign(file.begin() + 8, file.end());
  return t;
}

void parseCertificate(benchmark::State& state, const char* file) {
  const Bytes der = readData(file);
  for (auto _ : state) {
    auto cert = x509::parseCertificate(der);
    if (!cert) state.SkipWithError(cert.error().text.c_str());
    benchmark::DoNotOptimize(cert);
  }
}
BENCHMARK_CAPTURE(parseCertificate, rsa_leaf, "leaf-rsa.der");
BENCHMARK_CAPTURE(parseCertificate, ecdsa_leaf, "leaf-ecdsa.der");

void decodeTime(benchmark::State& state, std::uint8_t tag, std::string_view text) {
  for (auto _ : state) {
    auto seconds = x509::decodeTime(tag, asBytes(text));
    if (!seconds) state.SkipWithError(seconds.error().text.c_str());
    benchmark::DoNotOptimize(seconds);
  }
}
BENCHMARK_CAPTURE(decodeTime, utc_time, 0x17, "491231235959Z");
BENCHMARK_CAPTURE(decodeTime, generalized_time, 0x18, "20491231235959Z");
BENCHMARK_CAPTURE(decodeTime, utc_time_with_offset, 0x17, "491231235959+0100");

// The master secret, the key block and both Finished messages of a TLS 1.2 AES-128-GCM handshake.
void keySchedule(benchmark::State& state) {
  const tls::Suite& suite = *tls::findSuite(kAes128Gcm);
  const tls::PrfHash hash = tls::prfHashFor(kTls12, suite);
  const std::array<std::uint8_t, 32> premaster{1}, clientRandom{2}, serverRandom{3};
  const Bytes transcript(4000, 0x16);
  for (auto _ : state) {
    auto master = tls::masterSecret(hash, premaster, clientRandom, serverRandom);
    auto keys = tls::deriveKeys(kTls12, suite, master->view(), clientRandom, serverRandom);
    auto client = tls::finishedVerifyData(hash, master->view(), true, transcript);
    auto server = tls::finishedVerifyData(hash, master->view(), false, transcript);
    if (!keys || !client || !server) state.SkipWithError("key schedule failed");
    benchmark::DoNotOptimize(server);
  }
}
BENCHMARK(keySchedule);

tls::DirectionKeys keysFor(const tls::Suite& suite) {
  tls::DirectionKeys keys;
  keys.macKey = SecretBytes(Bytes(suite.macKeyLen, 0x11));
  keys.key = SecretBytes(Bytes(suite.keyLen, 0x22));
  keys.iv = SecretBytes(Bytes(suite.mac == tls::Mac::aead ? suite.fixedIvLen : 0, 0x33));
  return keys;
}

// Sealing a record of state.range(0) bytes and opening it again with the peer's state.
void recordProtection(benchmark::State& state, std::uint16_t suiteId) {
  const tls::Suite& suite = *tls::findSuite(suiteId);
  auto sealer = tls::makeProtection(suite, kTls12, keysFor(suite), fixedRandom());
  auto opener = tls::makeProtection(suite, kTls12, keysFor(suite), fixedRandom());
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    auto fragment = sealer->seal(23, kTls12, plaintext);
    auto opened = opener->open(23, kTls12, *fragment);
    if (!opened) state.SkipWithError("record did not open");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(recordProtection, aes128_gcm, kAes128Gcm)->Arg(64)->Arg(16384);
BENCHMARK_CAPTURE(recordProtection, aes128_cbc_sha1, kAes128Cbc)->Arg(64)->Arg(16384);

// The whole client handshake against a recorded server, certificate verification included.
void handshake(benchmark::State& state, const char* file) {
  setenv("SSL_CERT_FILE", (std::string(VX_BENCH_DATA) + "/root.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", VX_BENCH_DATA, 1);
  const Transcript t = readTranscript(file);
  for (auto _ : state) {
    auto conn = tls::handshake(std::make_unique<ReplayStream>(t.server), fixedConfig(t.clock));
    if (!conn) {
      state.SkipWithError(conn.error().text.c_str());
      break;
    }
    (void)conn.value()->close();
  }
}
BENCHMARK_CAPTURE(handshake, rsa_leaf, "handshake-rsa.bin")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(handshake, ecdsa_leaf, "handshake-ecdsa.bin")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vx::bench

BENCHMARK_MAIN();
