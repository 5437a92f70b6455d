#!/usr/bin/env bash
# make-car-skins.sh <python> <tool> <work folder>: the coupe's extra skins are
# written whole as bitmap records, each named in the output, the same bytes
# on every run; extra arguments are refused with a message and exit 2.
set -euo pipefail
python=$1
tool=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$python" "$tool" "$work/a" > "$work/log"
for name in coupe_body2_c coupe_body3_c coupe_tire1_c coupe_tire2_c; do
  file="$work/a/data/cars/coupe/$name.bmap"
  grep -qxF "$file" "$work/log" || fail "no report of $file: $(cat "$work/log")"
  [ "$(head -c 4 "$file")" = "bmap" ] || fail "$file is no bitmap record"
  [ ! -e "$file.new" ] || fail "a part file was left beside $file"
done
"$python" "$tool" "$work/b" > /dev/null
diff -r "$work/a" "$work/b" > /dev/null || fail "two runs wrote different files"
set +e
"$python" "$tool" "$work/a" extra > "$work/log" 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "an extra argument exited $status"
grep -q "usage: make_car_skins.py" "$work/log" || fail "no message: $(cat "$work/log")"
rm -rf "$work"
echo "make_car_skins: output checked"
