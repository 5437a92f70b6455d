#!/usr/bin/env bash
# pdbwrite <tool> <listing> <work folder>: a good listing makes a database and
# names it; a bad one is refused with its line and leaves the old database.
set -euo pipefail
tool=$1
listing=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$tool" "$listing" "$work/Game.db" > "$work/log"
grep -qxF "pdbwrite: wrote $work/Game.db" "$work/log" || fail "no report of the written file: $(cat "$work/log")"
cp "$work/Game.db" "$work/before.db"
printf 'Settings.Gameplay table\nSettings.Gameplay.Laps nosuchtype 3\n' > "$work/bad.listing"
set +e
"$tool" "$work/bad.listing" "$work/Game.db" > "$work/log" 2>&1
status=$?
set -e
[ "$status" -ne 0 ] || fail "a bad listing exited 0"
grep -q "bad.listing:2: unknown type" "$work/log" || fail "no line named: $(cat "$work/log")"
cmp -s "$work/Game.db" "$work/before.db" || fail "the old database changed"
rm -rf "$work"
echo "pdbwrite: output checked"
