#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite twice: a Debug
# build under AddressSanitizer and UndefinedBehaviorSanitizer, then Release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DKLIB_SANITIZE=ON -DKLIB_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure --parallel "$jobs"

bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release --output-on-failure --parallel "$jobs"
