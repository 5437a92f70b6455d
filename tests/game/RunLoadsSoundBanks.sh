#!/usr/bin/env bash
# RunLoadsSoundBanks.sh <derby> <repository root>: a normal run (no
# "-testrun") mounts the build's converted records, so its sound engine loads
# the initial bank and the menu music's bank, and says so when it quits.
set -u
derby=$1
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen
export ASAN_OPTIONS=detect_leaks=0
rc=0
"$derby" -noconfig -quit_after 2 >"$home/out.txt" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "exit code $rc"
  tail -n 20 "$home/out.txt"
  exit 1
fi
if grep -q '^records: ' "$home/out.txt"; then
  echo "the build's records were not mounted:"
  grep '^records: ' "$home/out.txt"
  exit 1
fi
if ! grep -q '^sound banks loaded: Init.bnk Menu.bnk' "$home/out.txt"; then
  echo "the normal start-up did not load the initial and menu banks:"
  grep -i 'sound\|bank' "$home/out.txt" | tail -n 20
  exit 1
fi
