#!/usr/bin/env bash
# Builds the optimised binary and the benchmark's helpers (preset "bench", build/bench), then
# measures vornaxel against openssl s_client, gnutls-cli and the machine's floor on loopback.
# Arguments go to bench/bench.py (--runs N, --no-callgrind, --no-system).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in openssl gnutls-cli valgrind; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (scripts/deps.sh)" >&2; exit 1; }
done
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
exec /usr/bin/python3 bench/bench.py --build build/bench "$@"
