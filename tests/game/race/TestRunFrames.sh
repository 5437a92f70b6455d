#!/usr/bin/env bash
# TestRunFrames.sh <derby> <repository root> <name> [-option...] <tick>...
# [-- folder to keep the frames]: runs data/testrun/<name>.xml (cars drawn,
# headless on Mesa; options starting with "-" go to the program, as
# -low_detail) and compares each frame it writes, testrun-<name>-tick<tick>.png,
# with tests/game/reference/ (each channel within 12, at most 0.02 % of the
# pixels beyond: the race and its frames are the same in every run).
#   hud: the HUD's countdown at racing tick 6 (the first lockstep frame's
#        ticks run before the server's start reaches it) and car 0's HUD
#        1.8 s into the race (300);
#   cameras: the start director's view of the grid (20) and the chase camera
#        behind car 0 in the pack (360), without the HUD;
#   dusk: the start director's view of the grid at dusk (20), the cars'
#        lamps on.
set -u
derby=$1
root=$2
name=$3
shift 3
ticks=()
options=()
keep=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    keep=${2:-}
    break
  fi
  if [[ "$1" == -?* ]]; then
    options+=("$1")
    shift
    continue
  fi
  ticks+=("$1")
  shift
done
cd "$root"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=0 ASAN_OPTIONS=detect_leaks=0
rc=0
"$derby" "${options[@]}" -testrun "data/testrun/$name.xml" >"$home/out.txt" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  tail -n 20 "$home/out.txt"
  echo "the run exited with $rc"
  echo "0 passed, 1 failed"
  exit 1
fi
failed=0
for tick in "${ticks[@]}"; do
  frame=$(find "$home" -name "testrun-$name-tick$tick.png" | head -n 1)
  if [ -z "$frame" ]; then
    echo "no frame of tick $tick"
    failed=1
    continue
  fi
  [ -n "$keep" ] && mkdir -p "$keep" && cp "$frame" "$keep/"
  python3 tests/game/race/CompareFrames.py "$frame" "tests/game/reference/testrun-$name-tick$tick.png" 12 0.0002 || failed=1
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || { tail -n 20 "$home/out.txt"; echo "0 passed, 1 failed"; }
exit "$failed"
