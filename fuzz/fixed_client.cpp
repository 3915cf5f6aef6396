/*
 * Sets up the fixed client: trustFuzzRoot points libcrypto's default trust lookup at the committed
 * root and a fresh empty directory, and fixedClientConfig builds a configuration whose random
 * bytes and clock repeat for every handshake.
 */
#include "fixed_client.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vx::fuzz {

namespace {

// Stays empty until trustFuzzRoot has made the directory, so the exit handler removes nothing
// otherwise.
std::string emptyCertDir;

void removeEmptyCertDir() {
  if (!emptyCertDir.empty()) rmdir(emptyCertDir.c_str());
}

// splitmix64: a deterministic byte sequence, different for every draw within one handshake.
Random fixedRandom() {
  // Each call makes its own counter, so every configuration restarts the same sequence, while
  // copies of the returned function share and advance it.
  auto state = std::make_shared<std::uint64_t>(0x766f726e6178656cULL);
  return [state](std::span<std::uint8_t> out) -> Status {
    for (std::uint8_t& b : out) {
      std::uint64_t z = (*state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      b = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
    return {};
  };
}

}  // namespace

void trustFuzzRoot(const char* dataDir) {
  // mkdtemp overwrites the X's in place, hence a writable array.
  char dir[] = "/tmp/vx-fuzz-certs-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  emptyCertDir = dir;
  std::atexit(removeEmptyCertDir);
  setenv("SSL_CERT_FILE", (std::string(dataDir) + "/root.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", dir, 1);
}

tls::ClientConfig fixedClientConfig() {
  tls::ClientConfig config;
  config.serverName = kServerName;
  config.random = fixedRandom();
  config.clock = [] { return WallTime{kFixedTime, 0}; };
  config.aesInstructions = true;
  return config;
}

}  // namespace vx::fuzz
