#!/usr/bin/env bash
# quit_signal_run.sh <derby> <repository root>: one SIGINT at any moment of
# start-up ends the program through its shutdown, with success. "timeout"
# without --foreground signals the program and then its process group, so
# the program sees that one request twice.
set -u
derby=$1
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen
# Exit codes are the point here; leaks are the in-process tests' business.
export ASAN_OPTIONS=detect_leaks=0
failed=0
for after in 1 2.5 5; do
  rc=0
  timeout --preserve-status -s INT "$after" "$derby" -noconfig >"$home/out.txt" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "SIGINT after $after s: exit code $rc"
    tail -n 15 "$home/out.txt"
    failed=1
  elif ! grep -q "Shutdown: debug manager" "$home/out.txt"; then
    echo "SIGINT after $after s: no shutdown"
    tail -n 15 "$home/out.txt"
    failed=1
  fi
done
exit "$failed"
