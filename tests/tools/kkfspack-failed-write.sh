#!/usr/bin/env bash
# kkfspack <tool> <work folder>: rewriting an archive replaces it whole, so a
# write cut short (here by a file-size limit) fails with a message and leaves
# the old archive as it was, with nothing beside it.
set -euo pipefail
tool=$1
work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# <count> bytes of a repeated line ("yes" ends on a broken pipe, no fault).
fill() { (set +o pipefail; yes "$1" | head -c "$2"); }
rm -rf "$work"
mkdir -p "$work/in" "$work/out"
archive=$work/out/sample.kkfs
fill "first file of the archive" 100000 > "$work/in/a.txt"
"$tool" --store "$archive" "$work/in" > "$work/log"
grep -qF "wrote $archive" "$work/log" || fail "no report of the written file: $(cat "$work/log")"
cp "$archive" "$work/before.kkfs"
size=$(stat -c %s "$archive")
[ "$size" -gt 100000 ] || fail "archive of $size bytes"

# Twice the size under a 20 KB limit (bash counts 1024-byte blocks).
fill "second file of the archive" 100000 > "$work/in/b.txt"
set +e
(ulimit -f 20; exec "$tool" --store "$archive" "$work/in") > "$work/log" 2>&1
status=$?
set -e
[ "$status" -ne 0 ] || fail "a failed write exited 0"
grep -q "File too large" "$work/log" || fail "no reason given: $(cat "$work/log")"
cmp -s "$archive" "$work/before.kkfs" || fail "the old archive changed ($(stat -c %s "$archive") bytes)"
[ "$(ls -A "$work/out")" = "sample.kkfs" ] || fail "left beside the archive: $(ls -A "$work/out")"

# Without the limit the new archive replaces the old one.
"$tool" --store "$archive" "$work/in" > "$work/log"
[ "$(stat -c %s "$archive")" -gt 200000 ] || fail "the new archive was not written"
[ "$(ls -A "$work/out")" = "sample.kkfs" ] || fail "left beside the archive: $(ls -A "$work/out")"
rm -rf "$work"
echo "kkfspack: a failed write keeps the old archive"
