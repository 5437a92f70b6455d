#!/usr/bin/env bash
# gltf2rec <tool> <glTF file with one mesh node> <work folder>: a node's
# "keyframes" extra becomes the model's animation; keys that are not eight
# finite numbers, or whose times go back, are refused with the node's name.
set -euo pipefail
tool=$1
input=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/root"

variant() {  # name, keyframes JSON
  python3 - "$input" "$work/$1.gltf" "$2" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
node = doc['nodes'][0]
node.setdefault('extras', {})['keyframes'] = json.loads(sys.argv[3])
node['extras']['dynamic'] = 'traffic_lane'
json.dump(doc, open(sys.argv[2], 'w'))
PY
}

variant good '[[0, 0, 0, 0, 0, 0, 0, 1], [1, 0, 0, 10, 0, 0, 0, 1], [1, 0, 0, 10, 0, 0, 0, 1], [2.5, 5, 0, 20, 0, 0.38, 0, 0.92]]'
"$tool" "$work/good.gltf" "$work/root" levels/keys.scne > "$work/log" || fail "good keys refused: $(cat "$work/log")"
[ -s "$work/root/levels/keys.scne" ] || fail "no record written"
good_size=$(stat -c %s "$work/root/levels/keys.scne")
variant none '[[0, 0, 0, 0, 0, 0, 0, 1]]'
"$tool" "$work/none.gltf" "$work/root" levels/one.scne > "$work/log" || fail "one key refused"
[ "$(stat -c %s "$work/root/levels/one.scne")" -lt "$good_size" ] || fail "the keys are not in the record"

for bad in '{"a": 1}' '[[0, 0, 0]]' '[[0, 0, 0, 0, 0, 0, 0, 1], [1, 0, 0, "x", 0, 0, 0, 1]]' \
           '[[2, 0, 0, 0, 0, 0, 0, 1], [1, 0, 0, 0, 0, 0, 0, 1]]' '[[0, 0, 0, 0, 0, 0, 0, 1, 9]]'; do
  variant bad "$bad"
  set +e
  "$tool" "$work/bad.gltf" "$work/root" levels/bad.scne > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "'$bad': exit 0"
  grep -q "grass_tuft" "$work/log" || fail "'$bad': the node is not named: $(cat "$work/log")"
  [ ! -e "$work/root/levels/bad.scne" ] || fail "'$bad': a record was written"
done
rm -rf "$work"
echo "gltf2rec: key frames checked"
