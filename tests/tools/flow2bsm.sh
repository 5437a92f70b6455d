#!/usr/bin/env bash
# flow2bsm.sh <python> <tool> <gameflow.xml> <gameflow.bsm> <work folder>: the
# chunk form the tool makes of the flow equals the one the game reads; a bad
# model is refused with a message and leaves the old output.
set -euo pipefail
python=$1
tool=$2
xml=$3
bsm=$4
work=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$python" "$tool" "$xml" "$work/gameflow.bsm" > "$work/log"
grep -qxF "$work/gameflow.bsm" "$work/log" || fail "no report of the written file: $(cat "$work/log")"
cmp -s "$work/gameflow.bsm" "$bsm" || fail "data/gameflow/gameflow.bsm is not the chunk form of gameflow.xml"
cp "$work/gameflow.bsm" "$work/before.bsm"
for bad in '<Models><Model' '<Other/>' \
  '<Models><Model modelType="State2" id="a" name="A"><ModelProperties><ModelRefsProperty name="stereotypes"><ModelRef id="nope"/></ModelRefsProperty></ModelProperties></Model></Models>'; do
  printf '%s' "$bad" > "$work/bad.xml"
  set +e
  "$python" "$tool" "$work/bad.xml" "$work/gameflow.bsm" > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "a bad model exited 0: $bad"
  grep -q "flow2bsm: " "$work/log" || fail "no message: $(cat "$work/log")"
  cmp -s "$work/gameflow.bsm" "$work/before.bsm" || fail "the old output changed"
done
set +e
"$python" "$tool" "$xml" > "$work/log" 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "a missing argument exited $status"
rm -rf "$work"
echo "flow2bsm: output checked"
