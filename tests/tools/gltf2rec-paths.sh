#!/usr/bin/env bash
# gltf2rec <tool> <glTF file> <work folder>: a record path that is absolute or
# holds a ".." part is refused, and nothing is written outside the data root;
# a good run names every file it wrote.
set -euo pipefail
tool=$1
input=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/root"

for path in "../escaped.scne" "levels/../../escaped.scne" "$work/escaped.scne" "levels/..\\..\\escaped.scne" ""; do
  set +e
  "$tool" "$input" "$work/root" "$path" > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "'$path': exit 0"
  grep -q "leaves the data root" "$work/log" || fail "'$path': no reason given: $(cat "$work/log")"
  [ -z "$(find "$work" -name '*.scne' -o -name '*.bmap')" ] || fail "'$path': wrote $(find "$work" -name '*.scne')"
done

"$tool" "$input" "$work/root" levels/sample/out.scne > "$work/log"
written=$(find "$work/root" -type f | sort)
[ -n "$written" ] || fail "nothing written"
for file in $written; do
  grep -qxF "gltf2rec: wrote $file" "$work/log" || fail "$file not reported: $(cat "$work/log")"
done
[ "$(grep -c "wrote" "$work/log")" -eq "$(echo "$written" | wc -l)" ] || fail "reports and files differ"
rm -rf "$work"
echo "gltf2rec: record paths checked"
