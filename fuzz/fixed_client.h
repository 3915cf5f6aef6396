// The client as the handshake fuzzer and the seed recorder run it: a fixed server name, a
// random source that repeats from the start for every handshake and a fixed clock, so that a
// server transcript recorded once replays byte for byte and every finding reproduces.
#pragma once

#include "tls/client.h"

namespace vx::fuzz {

// The name on the committed leaf certificates (fuzz/data).
inline constexpr char kServerName[] = "fuzz.vornaxel.test";

// 2030-01-01 00:00:00 UTC, inside the committed certificates' validity.
inline constexpr std::int64_t kFixedTime = 1893456000;

// Trusts only the committed root: points SSL_CERT_FILE at it and SSL_CERT_DIR at an empty
// directory made for this process (removed at exit). dataDir is the fuzz/data directory.
void trustFuzzRoot(const char* dataDir);

// A fresh configuration; its random source starts the same fixed sequence each time.
tls::ClientConfig fixedClientConfig();

}  // namespace vx::fuzz
