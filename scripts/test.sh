#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite twice: a Debug
# build under AddressSanitizer and UndefinedBehaviorSanitizer, short fuzz runs
# (with clang), then Release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DKLIB_SANITIZE=ON -DKLIB_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure --parallel "$jobs"

# Short bounded runs of the fuzz targets, where clang with libFuzzer is at hand.
probe=$(mktemp -d)
if command -v clang++ >/dev/null 2>&1 &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o "$probe/probe" >/dev/null 2>&1; then
  if [ ! -f build/fuzz/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKLIB_SANITIZE=ON \
      -DKLIB_TESTS=OFF -DKLIB_BENCHMARKS=OFF -DKLIB_FUZZ=ON >/dev/null
  fi
  cmake --build build/fuzz --parallel "$jobs"
  ctest --test-dir build/fuzz --output-on-failure
else
  echo "clang with libFuzzer not available: fuzz runs skipped"
fi
rm -rf "$probe"

bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release --output-on-failure --parallel "$jobs"
