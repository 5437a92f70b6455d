#!/usr/bin/env bash
# cross-build-determinism.sh: the simulation computes the same bits in every
# build. The program and what a test race needs (targets derby,
# sample_records, sample_sounds) built three ways:
#   release  the test command's Release build (build/release: clang, -O2);
#   native   clang at -O2 -march=native (build/cross-native);
#   gcc      GCC's Release build, -O3 (build/cross-gcc);
# the last two with no tests or benchmarks. Each races
# data/testrun/cross-build.xml (8 AI cars, the first 600 ticks, seed 7),
# whose hash log holds a line per tick: the state hash and its parts (each
# car's body and race state, the simulation's generators). The logs must be
# the same; the first tick that differs is printed with the parts that
# differ. A warning of GCC's in the build fails the check too: clang's
# builds are kept warning-clean by everyone, GCC's only here.
# Compiles go through ccache where installed; KLIB_JOBS limits the parallel
# jobs. The logs stay in build/cross-build/. Exits non-zero on a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KLIB_JOBS:-$(nproc)}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# configure; the Release build's tree ($rel) and options (rel_options).
source scripts/build-common.sh

race_file=data/testrun/cross-build.xml
ticks=$(sed -n 's/.*name="TickLimit".*<Value>\([0-9]*\)<.*/\1/p' "$race_file")
out=build/cross-build
targets=(--target derby --target sample_records --target sample_sounds)
# The program alone, its libraries in batches of 32 as in the Release build.
lean=(-DCMAKE_BUILD_TYPE=Release -DKLIB_TESTS=OFF -DKLIB_BENCHMARKS=OFF -DKLIB_FUZZ=OFF
  -DKLIB_UNITY_LIBRARIES=ON -DKLIB_UNITY_BATCH_SIZE=32)
native_options=("${lean[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -march=native -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -march=native -DNDEBUG")
gcc_options=("${lean[@]}" -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)

names=(release native gcc)
declare -A dirs=([release]=$rel [native]=build/cross-native [gcc]=build/cross-gcc)
for tool in clang++ g++; do
  command -v "$tool" >/dev/null 2>&1 || { echo "cross-build check: $tool is not installed"; exit 1; }
done
mkdir -p "$out"

# build <name> <cmake options...>: configures and builds the targets; the
# build's output is kept in $out/<name>-build.log.
build() {
  local name=$1 dir=${dirs[$1]}
  shift
  echo "-- $name: building derby, sample_records and sample_sounds in $dir"
  configure "$dir" "$@"
  if ! cmake --build "$dir" --parallel "$jobs" "${targets[@]}" >"$out/$name-build.log" 2>&1; then
    tail -n 40 "$out/$name-build.log"
    echo "cross-build check: the $name build failed ($out/$name-build.log)"
    return 1
  fi
}
build release "${rel_options[@]}"
build native "${native_options[@]}"
build gcc "${gcc_options[@]}"
if grep -q 'warning:' "$out/gcc-build.log"; then
  grep -B2 -A6 'warning:' "$out/gcc-build.log" | head -n 60
  echo "cross-build check: GCC warns ($(grep -c 'warning:' "$out/gcc-build.log") warnings, $out/gcc-build.log)"
  exit 1
fi

# Each race in a user folder of its own, all three at once.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=0
pids=()
for name in "${names[@]}"; do
  mkdir -p "$home/$name"
  XDG_DATA_HOME="$home/$name" "${dirs[$name]}/game/derby" -testrun "$race_file" >"$out/$name-race.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  log=$(find "$home/$name" -name cross-build-hashes.txt | head -n 1)
  if [ "$rc" -ne 0 ] || [ -z "$log" ]; then
    tail -n 20 "$out/$name-race.log"
    echo "cross-build check: the $name build's race failed (exit code $rc; $out/$name-race.log)"
    failed=1
    continue
  fi
  cp "$log" "$out/$name-hashes.txt"
  lines=$(wc -l <"$out/$name-hashes.txt")
  if [ "$lines" -ne "$ticks" ]; then
    echo "cross-build check: the $name build's hash log has $lines ticks, not $ticks"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
for name in native gcc; do
  if ! bash scripts/compare-hash-logs.sh "$out/release-hashes.txt" "$out/$name-hashes.txt" release "$name"; then
    echo "cross-build check: the $name build races differently from the release build ($out/*-hashes.txt)"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "cross-build check: release, native and gcc builds race the same $ticks ticks"
