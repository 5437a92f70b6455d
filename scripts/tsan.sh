#!/usr/bin/env bash
# The ThreadSanitizer run, made by hand when threads or locks change (not part
# of the test command): a clang Debug build under ThreadSanitizer in
# build/tsan, every test program (each in one process), then the program for
# a few seconds on the bundled data, quit with SIGINT. Exits non-zero when a
# test fails or ThreadSanitizer reports anything. KLIB_JOBS=N limits the
# parallel jobs; "--seconds N" changes the program's run time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KLIB_JOBS:-$(nproc)}
seconds=5
ticks=600
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="${2:?--seconds needs a number}"; shift 2 ;;
    --ticks) ticks="${2:?--ticks needs a number}"; shift 2 ;;
    *) echo "tsan.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
dir=build/tsan

bash scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKLIB_SANITIZE=thread -DKLIB_TESTS=ON \
  -DKLIB_BENCHMARKS=OFF -DKLIB_FUZZ=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" --parallel "$jobs"
# The suppressions file for everything below: CTest gives each test program
# its TSAN_OPTIONS, and the program's test scripts take them from here.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan-suppressions.txt second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"

# The program: its own user folder, no display needed; any report makes
# ThreadSanitizer's exit code (66) the program's.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]]; then
  export SDL_VIDEODRIVER=offscreen
fi
# Mesa's software rasteriser draws on the calling thread: its own worker
# threads are not ours and cost the instrumented program its speed.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
rc=0
XDG_DATA_HOME=$home timeout --foreground --preserve-status -s INT "$seconds" "$dir/game/derby" -noconfig || rc=$?
echo "derby under ThreadSanitizer: exit code $rc"

# The race with rendering on, offscreen, in a user folder of its own; a
# run that reaches the tick limit exits with 0.
race=$home/race
mkdir -p "$race"
cat >"$race/testrun.xml" <<XML
<?xml version="1.0"?>
<PropertyDatabase name="TestRun.xml" version="1.0">
  <PropertyTable path="TestRun">
    <Property name="AIPlayers" type="PROPERTY_INT"><Value>4</Value></Property>
    <Property name="HumanSeat" type="PROPERTY_BOOL"><Value>1</Value></Property>
    <Property name="Laps" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="Seed" type="PROPERTY_INT"><Value>7</Value></Property>
    <Property name="RunMode" type="PROPERTY_INT"><Value>0</Value></Property>
    <Property name="TickLimit" type="PROPERTY_INT"><Value>$ticks</Value></Property>
    <Property name="FastTime" type="PROPERTY_BOOL"><Value>1</Value></Property>
    <Property name="WallLimitSeconds" type="PROPERTY_FLOAT"><Value>1800</Value></Property>
  </PropertyTable>
</PropertyDatabase>
XML
race_rc=0
SDL_VIDEODRIVER=offscreen XDG_DATA_HOME=$race "$dir/game/derby" -testrun "$race/testrun.xml" || race_rc=$?
echo "derby test race with rendering under ThreadSanitizer: exit code $race_rc"
[[ "$rc" -ne 0 ]] && exit "$rc"
exit "$race_rc"
