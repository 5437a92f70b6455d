#!/usr/bin/env bash
# compare-hash-logs.sh <repository root> <work folder>: the cross-build
# check's comparison of two hash logs names the first tick that differs and
# each part of it that differs, or the log that ends first; equal logs pass;
# a missing or empty log is refused (exit code 2), not taken for equal.
set -u
compare="$1/scripts/compare-hash-logs.sh"
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
failed=0
say() {
  echo "$1"
  failed=1
}
line() { echo "tick=$1 state=$2 car0.position=0x1p+0,0x1p+1,0x0p+0 car0.body=$3 car0.race=00aa random=$4"; }
{ line 1 a1 b1 r1; line 2 a2 b2 r2; line 3 a3 b3 r3; } >base.txt
cp base.txt same.txt
{ line 1 a1 b1 r1; line 2 x2 y2 r2; line 3 x3 y3 z3; } >body.txt
{ line 1 a1 b1 r1; line 2 a2 b2 r2; } >short.txt
: >empty.txt
# check <name> <expected exit code> <log A> <log B> <text the output holds>...
check() {
  local name=$1 want=$2 a=$3 b=$4 rc=0
  shift 4
  bash "$compare" "$a" "$b" release gcc >"$name.out" 2>&1 || rc=$?
  [ "$rc" -eq "$want" ] || say "$name: exit code $rc, wanted $want: $(cat "$name.out")"
  local text
  for text in "$@"; do
    grep -qF -- "$text" "$name.out" || say "$name: \"$text\" missing from: $(cat "$name.out")"
  done
}
check same 0 base.txt same.txt
check body 1 base.txt body.txt "first difference at tick 2" "state: release a2, gcc x2" "car0.body: release b2, gcc y2"
grep -q "random\|car0.race\|car0.position\|tick 3" body.out && say "body: names a part that is the same: $(cat body.out)"
check shorter 1 base.txt short.txt "release logs 3 ticks, gcc 2" "where gcc ends"
check longer 1 short.txt base.txt "release logs 2 ticks, gcc 3" "where release ends"
check empty 2 base.txt empty.txt "empty"
check missing 2 base.txt none.txt "no hash log none.txt"
exit "$failed"
