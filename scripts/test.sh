#!/usr/bin/env bash
# Builds vornaxel normally and with ASan/UBSan and runs every test in both builds, then runs each
# fuzz target for 20 seconds, then the unit and integration tests under valgrind memcheck.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
scripts/fuzz.sh 20
scripts/valgrind.sh
