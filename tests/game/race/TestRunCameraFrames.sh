#!/usr/bin/env bash
# TestRunCameraFrames.sh <derby> <repository root> [folder to keep the frames]:
# runs data/testrun/cameras.xml (four cars drawn without the HUD, headless
# on Mesa) and compares the two frames it writes, the start director's view
# of the grid and the chase camera behind car 0 in the pack, with
# tests/game/reference/ (each channel within 12, at most 0.02 % of the
# pixels beyond: the race and its frames are the same in every run).
set -u
derby=$1
root=$2
keep=${3:-}
cd "$root"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=0 ASAN_OPTIONS=detect_leaks=0
rc=0
"$derby" -testrun data/testrun/cameras.xml >"$home/out.txt" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  tail -n 20 "$home/out.txt"
  echo "the run exited with $rc"
  echo "0 passed, 1 failed"
  exit 1
fi
failed=0
for tick in 20 360; do
  frame=$(find "$home" -name "testrun-cameras-tick$tick.png" | head -n 1)
  if [ -z "$frame" ]; then
    echo "no frame of tick $tick"
    failed=1
    continue
  fi
  [ -n "$keep" ] && mkdir -p "$keep" && cp "$frame" "$keep/"
  python3 tests/game/race/CompareFrames.py "$frame" "tests/game/reference/testrun-cameras-tick$tick.png" 12 0.0002 || failed=1
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || { tail -n 20 "$home/out.txt"; echo "0 passed, 1 failed"; }
exit "$failed"
