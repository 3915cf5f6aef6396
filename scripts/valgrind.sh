#!/usr/bin/env bash
# Runs the unit tests and the integration tests under valgrind memcheck. Any invalid access, any
# use of an undefined value and any definite or indirect leak fails the run.
#
# The unit binaries run under valgrind directly. The integration tests run the real binary
# through a wrapper that execs valgrind on it (VORNAXEL points at the wrapper), with VX_VALGRIND=1
# set: the interop matrix then runs a representative subset, and the hostile-server tests skip
# their memory bounds (the peak is valgrind's own). Each run of the binary writes its own log;
# the script fails if any log reports an error.
#
# Usage: scripts/valgrind.sh [BUILD_DIR]   (default: the "default" preset's build, built first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
  build=$root/build/default
fi
logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs/unit" "$logs/runs" "$logs/integration"
flags=(--leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=1
  --num-callers=30)
started=$(date +%s)

# The binary under valgrind, one log per process.
wrapper=$logs/vornaxel
cat >"$wrapper" <<EOF
#!/bin/sh
exec valgrind ${flags[*]} --log-file=$logs/runs/%p.log $build/vornaxel "\$@"
EOF
chmod +x "$wrapper"

# valgrind's operator new aborts where the real one would call the new-handler, so the test of
# the out-of-memory handler cannot run under it.
unit_filter=-OutOfMemoryDeathTest.*

# Each test program runs in the background, at most one per core; its exit status goes to
# $logs/status/NAME.
mkdir -p "$logs/status"
start() {
  local name=$1
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (
    set +e
    "$@"
    echo $? >"$logs/status/$name"
  ) &
}
unit() {
  valgrind "${flags[@]}" --log-file="$logs/unit/$1.valgrind" "$build/tests/$1" --gtest_brief=1 \
    --gtest_filter="$unit_filter" >"$logs/unit/$1.log" 2>&1
}
integration() {
  cd tests/integration &&
    VORNAXEL=$wrapper VX_VALGRIND=1 PYTHONDONTWRITEBYTECODE=1 \
      /usr/bin/python3 -m unittest "$1" >"$logs/integration/$1.log" 2>&1
}

names=()
for script in tests/integration/test_*.py; do
  name=$(basename "$script" .py)
  names+=("$name")
  start "$name" integration "$name"
done
for path in "$build"/tests/unit_*; do
  [ -f "$path" ] && [ -x "$path" ] || continue
  name=$(basename "$path")
  names+=("$name")
  start "$name" unit "$name"
done
wait

passed=0
failed=0
for name in "${names[@]}"; do
  if [ "$(cat "$logs/status/$name" 2>/dev/null)" = 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED under valgrind: $name"
    for log in "$logs/unit/$name.log" "$logs/integration/$name.log"; do
      [ -e "$log" ] && tail -n 40 "$log"
    done
  fi
done

# Every run of the binary: its log must report no error. A run that a test killed (its own
# time limit) has no summary; that test has failed already.
runs=0
unfinished=0
for log in "$logs"/runs/*.log "$logs"/unit/*.valgrind; do
  [ -e "$log" ] || continue
  case $log in */runs/*) runs=$((runs + 1)) ;; esac
  if ! grep -q "ERROR SUMMARY:" "$log"; then
    unfinished=$((unfinished + 1))
    echo "ended without a valgrind summary (killed): $(grep -m1 "Command:" "$log")"
  elif ! grep -q "ERROR SUMMARY: 0 errors" "$log"; then
    failed=$((failed + 1))
    echo "valgrind found errors: $log"
    cat "$log"
  fi
done

echo "valgrind: of ${#names[@]} test programs $passed passed; $runs runs of the binary" \
  "($unfinished killed); $failed failures; $(($(date +%s) - started)) s"
[ "$failed" -eq 0 ]
