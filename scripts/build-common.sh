# shellcheck shell=bash
# Sourced by scripts/test.sh and scripts/cross-build-determinism.sh, from the
# repository's root: the test command's Release build and how a build tree
# is configured.

# configure <dir> [cmake options...]: configures the tree with Ninja.
configure() {
  local dir=$1 opt want=""
  shift
  # A tree configured with another compiler starts afresh: CMake would
  # otherwise drop its cache and with it options given here.
  for opt in "$@"; do
    if [[ "$opt" == -DCMAKE_CXX_COMPILER=* ]]; then want=${opt#-DCMAKE_CXX_COMPILER=}; fi
  done
  if [ -f "$dir/CMakeCache.txt" ]; then
    local have
    have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
    if [[ -z "$want" && "$have" == *clang* ]] ||
       [[ -n "$want" && "$(basename "$have")" != "$(basename "$want")" ]]; then
      rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
  fi
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# The test command's Release build of the program, tools and benchmarks.
# The test programs are made here only when named: the memory manager's
# small-block pools, off under AddressSanitizer, are tested in this build.
# clang, as scripts/build.sh picks for the run command: with the libraries'
# precompiled standard headers it compiles them in half the time of GCC 12,
# whose precompiled headers bring false warnings at -O2. The one test program
# built here gains nothing from a precompiled test framework.
# -O2 rather than Release's -O3: 3-4 % less compile time for the same race
# results and benchmark ratios within their usual spread. Batches of 32 here
# (4 % less CPU than 16): this build compiles each file once, with no
# incremental rebuilds to keep small.
# shellcheck disable=SC2034 # used by the scripts that source this one
rel=build/release
# shellcheck disable=SC2034
rel_options=(-DCMAKE_BUILD_TYPE=Release -DKLIB_TESTS=ON -DKLIB_TESTS_IN_ALL=OFF -DKLIB_BENCHMARKS=ON
  -DKLIB_FUZZ=OFF -DKLIB_PRECOMPILE_TESTS=OFF -DKLIB_UNITY_LIBRARIES=ON -DKLIB_UNITY_BATCH_SIZE=32
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
if command -v clang++ >/dev/null 2>&1; then
  rel_options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
