#!/usr/bin/env bash
# Installs what building and testing vornaxel needs on Debian 12.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends \
  g++ cmake make libssl-dev openssl libgtest-dev python3 python3-cryptography gnutls-bin strace time \
  ca-certificates clang-14 libclang-rt-14-dev libfuzzer-14-dev valgrind libbenchmark-dev >/dev/null
