#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang-14, ASan and UBSan) and runs each for a
# bounded time over a copy of its seed corpus. Fails when any target finds a crash, a leak, an
# input slower than the per-input limit or memory beyond libFuzzer's limit; the failing run's
# log and the input that caused it are kept and named.
#
#   scripts/fuzz.sh [-j JOBS] [SECONDS [TARGET...]]
#
# SECONDS per target (default 20); TARGETs among: certificate time certificate_list messages
# records handshake (default all); JOBS targets run at once (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=1
if [ "${1:-}" = "-j" ]; then
  jobs=$2
  shift 2
fi
seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(certificate time certificate_list messages records handshake)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
bin=build/fuzz/fuzz

# Copies the target's seeds into dir: the DER fixtures for the certificate parser, fuzz/seeds/
# for the others.
seed() {
  local target=$1 dir=$2
  mkdir -p "$dir"
  if [ "$target" = certificate ]; then
    find tests/data/x509 fuzz/data -name '*.der' -exec cp {} "$dir"/ \;
  else
    cp fuzz/seeds/"$target"/* "$dir"/
  fi
}

# Runs one target; prints its final stats line, or on failure the log's end and what was kept.
run() {
  local target=$1 work
  work=$(mktemp -d "${TMPDIR:-/tmp}/vx-fuzz-$target.XXXXXX")
  seed "$target" "$work/corpus"
  local max_len=()
  case $target in records | handshake) max_len=(-max_len=20000) ;; esac
  if "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "${max_len[@]}" -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1; then
    echo "fuzz_$target: $(grep -a 'DONE' "$work/log" | tail -n 1)"
    rm -rf "$work"
  else
    echo "fuzz_$target FAILED; log and input kept in $work:"
    tail -n 60 "$work/log"
    return 1
  fi
}

status=0
running=0
for target in "${targets[@]}"; do
  [ -x "$bin/fuzz_$target" ] || { echo "no fuzz target $target" >&2; exit 2; }
  run "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
