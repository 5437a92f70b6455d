#!/usr/bin/env bash
# soundbank-output.sh <tool> <bank source folder> <work folder>: the sample
# bank sources compile (reporting the written file); a bad source is refused
# naming its line and leaves the old output; a missing argument exits 2.
set -euo pipefail
tool=$1
sources=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
for bank in Init Race Menu; do
  "$tool" "$sources/$bank.txt" "$work/$bank.bnk" > "$work/log"
  grep -qxF "$work/$bank.bnk" "$work/log" || fail "no report of the written file: $(cat "$work/log")"
  [ "$(head -c 4 "$work/$bank.bnk")" = "KSBK" ] || fail "$bank.bnk is not a sound bank"
done
# The in-game music event keeps its fixed id (little-endian ED 92 36 8E).
od -An -tx1 -v "$work/Race.bnk" | tr -d ' \n' | grep -q "ed92368e" || fail "the music event's fixed id is missing"
cp "$work/Race.bnk" "$work/before.bnk"
i=0
for bad in 'sound X media 5' 'bus A parent Nowhere' 'event E play Nothing' 'curve S P gain 1:1' \
  'parameter P default x' 'media 1
sound S media 1 bus' 'frobnicate' 'media 1
sound S media 1
effect sound S 0 999' 'media 1
sound S media 1
effect sound S 0 106 delay 9' 'media 1
sound S media 1
effect sound S 0 106 level S'; do
  i=$((i + 1))
  printf '%s\n' "$bad" > "$work/bad.txt"
  set +e
  "$tool" "$work/bad.txt" "$work/Race.bnk" > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -eq 1 ] || fail "bad source $i exited $status: $bad"
  grep -q "soundbank: .*line [0-9]" "$work/log" || fail "no line in the message: $(cat "$work/log")"
  cmp -s "$work/Race.bnk" "$work/before.bnk" || fail "the old output changed"
done
set +e
"$tool" "$sources/Init.txt" > "$work/log" 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "a missing argument exited $status"
rm -rf "$work"
echo "soundbank: output checked"
