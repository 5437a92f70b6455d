#!/usr/bin/env bash
# The whole test command (CI runs it through .ci/run):
#  1. one sanitizer build (clang, AddressSanitizer and UndefinedBehaviorSanitizer,
#     Debug) of the libraries, tests and fuzz targets; the whole test suite, each
#     test program in one process, but for the program's long races (a short
#     one instead); short bounded fuzz runs;
#  2. one Release build (clang where installed) of the program, tools,
#     benchmarks and the game's test program (its keys-only menu runs), and
#     the memory manager's tests (its small-block pools are off under
#     AddressSanitizer); the README's run command; the program's
#     long races (CTest label "program_race"); each benchmark once, briefly;
#  3. the program alone built twice more (clang at -O2 -march=native, GCC),
#     racing the same 600 ticks as the Release build, bit for bit.
# Prints the time of every phase, ends with the test suite's CTest summary and
# exits non-zero on any failure. Compiles go through ccache where installed
# (CCACHE_DISABLE=1 for a cold run).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KLIB_JOBS:-$(nproc)}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

# configure, and the Release build's tree ($rel) and options (rel_options).
source scripts/build-common.sh
san=build/san
summary=$san/ctest-summary.txt

phase_names=()
phase_times=()
phase_cpus=()
started=$EPOCHREALTIME

# CPU seconds (user + system) of this script and every child it has waited
# for, grandchildren included: the kernel's counts for this shell, read from
# outside so that no subshell resets them.
tick=$(getconf CLK_TCK)
cpu_now() {
  awk -v hz="$tick" '{ printf "%.1f", ($14 + $15 + $16 + $17) / hz }' "/proc/$$/stat"
}

# phase <name> <command...>: runs and times one phase; a failure ends the run.
phase() {
  local name=$1 t0=$EPOCHREALTIME c0 rc=0
  c0=$(cpu_now)
  shift
  echo "==> $name"
  "$@" || rc=$?
  local took
  took=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  phase_names+=("$name")
  phase_times+=("$took")
  local cpu
  cpu=$(awk -v a="$c0" -v b="$(cpu_now)" 'BEGIN { printf "%.1f", b - a }')
  phase_cpus+=("$cpu")
  echo "<== $name: ${took} s, ${cpu} s CPU"
  if [ "$rc" -ne 0 ]; then
    echo "FAILED: $name (exit code $rc)"
    finish "$rc"
  fi
}

# Prints the phase times, then the test suite's own closing lines, last.
finish() {
  echo
  echo "Phase times ($jobs jobs; wall clock and CPU, user + system, in seconds):"
  printf '  %-28s %8s %8s\n' "phase" "wall" "CPU"
  local i
  for i in "${!phase_names[@]}"; do
    printf '  %-28s %8s %8s\n' "${phase_names[$i]}" "${phase_times[$i]}" "${phase_cpus[$i]}"
  done
  printf '  %-28s %8s %8s\n' "total" "$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" "$(cpu_now)"
  if [ -s "$summary" ]; then
    echo
    echo "Test suite ($san):"
    cat "$summary"
  fi
  exit "$1"
}

# Runs ctest and keeps its closing lines (from the pass rate on) for the end.
run_suite() {
  local log=$san/ctest.log rc=0
  ctest --test-dir "$san" -LE 'fuzz|program_race' --output-on-failure --parallel "$jobs" 2>&1 | tee "$log" || rc=$?
  sed -n '/tests passed, /,$p' "$log" >"$summary"
  return "$rc"
}

# Mesa's software rasteriser draws every frame (the frame tests', the run
# command's) in the drawing thread: its worker threads, one per core, cost a
# third more CPU for the frame tests and five times as much for the run
# command's frames, for the same pixels; the other jobs keep the cores busy.
export LP_NUM_THREADS=0

rm -f "$summary"
phase "install" bash scripts/install-deps.sh

# The sanitizer build uses clang, whose libFuzzer builds the fuzz targets in
# the same tree; without it, the default compiler and no fuzz targets.
# Both builds compile each library in batches (KLIB_UNITY_LIBRARIES; of 32 here,
# 4 % less CPU than 16): the headers a library's files share are parsed once
# per batch, not per file. Test programs in batches of 64 (a tenth less
# compile CPU than 32; a batch of the largest program peaks at 1.1 GB).
san_options=(-DCMAKE_BUILD_TYPE=Debug -DKLIB_SANITIZE=ON -DKLIB_TESTS=ON -DKLIB_BENCHMARKS=OFF
  -DKLIB_UNITY_LIBRARIES=ON -DKLIB_UNITY_BATCH_SIZE=32 -DKLIB_UNITY_TEST_BATCH_SIZE=64 "-DKLIB_SANITIZE_OPTIMISED=kcollide;kgame/car/;kcore/math/;kcore/property/")
probe=$(mktemp -d)
if command -v clang++ >/dev/null 2>&1 &&
   echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o "$probe/probe" >/dev/null 2>&1; then
  # Edge counters alone in the libraries (fuzz/CMakeLists.txt): enough for
  # the short runs here, and cheaper for every test program.
  san_options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKLIB_FUZZ=ON -DKLIB_FUZZ_COVERAGE=edges)
  fuzz=1
else
  echo "clang with libFuzzer not available: fuzz targets skipped"
  san_options+=(-DKLIB_FUZZ=OFF)
  fuzz=0
fi
rm -rf "$probe"

phase "sanitizer configure" configure "$san" "${san_options[@]}"
phase "sanitizer build" cmake --build "$san" --parallel "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
phase "tests" run_suite
if [ "$fuzz" = 1 ]; then
  phase "fuzz" ctest --test-dir "$san" -L fuzz --output-on-failure --parallel "$jobs"
fi
unset ASAN_OPTIONS UBSAN_OPTIONS

phase "release configure" configure "$rel" "${rel_options[@]}"
# The game's test program too: its menu runs are long races of their own.
phase "release build" cmake --build "$rel" --parallel "$jobs" --target all game_tests
phase "release memory tests" bash -c "cmake --build '$rel' --target kmemory_tests --parallel '$jobs' &&
  ctest --test-dir '$rel' -R '^kmemory_tests\$' --output-on-failure"
# The run gets a user folder of its own, so that it never meets the lock of
# a copy running from the real one (another test run, a player).
run_home=$(mktemp -d)
trap 'rm -rf "$run_home"' EXIT
phase "run" env XDG_DATA_HOME="$run_home" bash scripts/run.sh
# The program's long races (label "program_race"), left out of the sanitizer
# suite, which runs a short one: unsanitised they take a fraction of the time.
phase "program races" ctest --test-dir "$rel" -L program_race --output-on-failure --parallel "$jobs"
phase "benchmarks" ctest --test-dir "$rel" -L benchmark --output-on-failure
# The same race, tick by tick, from this build, one at -O2 -march=native and
# one by GCC (scripts/cross-build-determinism.sh; the program alone).
phase "cross-build determinism" bash scripts/cross-build-determinism.sh
finish 0
