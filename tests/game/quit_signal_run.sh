#!/usr/bin/env bash
# quit_signal_run.sh <derby> <repository root>: one SIGINT at any moment of
# start-up ends the program through its shutdown, with success.
set -u
derby=$1
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen
# Exit codes are the point here; leaks are the in-process tests' business.
export ASAN_OPTIONS=detect_leaks=0
failed=0
# Each delay counts from the program's first line of output: before that the
# dynamic loader and the sanitizer runtime are still starting it (seconds on a
# busy machine), and the default action of a signal is all there is.
for after in 0 1 2.5 5; do
  rc=0
  : >"$home/out.txt"
  setsid "$derby" -noconfig >"$home/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ -s "$home/out.txt" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  sleep "$after"
  # The request reaches the program and then its process group, as from a
  # terminal or "timeout": the program sees it twice. One kill sends both,
  # so a busy machine cannot part them by more than the program's window for
  # one request.
  kill -INT -- "$pid" "-$pid" 2>/dev/null
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "SIGINT $after s after the first output: exit code $rc"
    tail -n 15 "$home/out.txt"
    failed=1
  elif ! grep -q "Shutdown: debug manager" "$home/out.txt"; then
    echo "SIGINT $after s after the first output: no shutdown"
    tail -n 15 "$home/out.txt"
    failed=1
  fi
done
exit "$failed"
