#!/usr/bin/env bash
# gltf2rec <tool> <sample course piece glTF> <work folder>: a course piece
# writes its AI routes, start points and checkpoints into the scene record
# (tag scne, version 6); a piece whose routes a course cannot use (two main
# routes, a route leaving outside the main route's points, a point that is
# not a number, a route of 257 points, 33 start points, a checkpoint without
# its right end) is refused with the reason, and the record written before
# stays as it was.
set -euo pipefail
tool=$1
input=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/root"

"$tool" "$input" "$work/root" levels/course/piece.scne > "$work/log"
good="$work/root/levels/course/piece.scne"
[ -f "$good" ] || fail "piece.scne not written"
grep -qxF "gltf2rec: wrote $good" "$work/log" || fail "piece.scne not reported: $(cat "$work/log")"
[ "$(head -c 8 "$good" | od -An -tx1 | tr -d ' \n')" = "73636e6500000006" ] ||
  fail "piece.scne does not start with tag scne, version 6"
for tag in airt aisc trcp; do
  grep -qa "$tag" "$good" || fail "no $tag record in piece.scne"
done
cp "$good" "$work/before.scne"

# Each case edits the piece's glTF with a line of Python over `doc`; `route`
# is the node of its main route, `add` adds a node to the scene.
cases=(
  "two main routes|more than one main AI route|add(json.loads(json.dumps(route)))"
  "a rejoin outside the main route|outside the main route|[n for n in doc['nodes'] if 'airoute' in n.get('extras', {}) and n['extras']['airoute'].get('name')][0]['extras']['airoute'].update(end=99)"
  "a point that is not a number|not a number|route['extras']['airoute']['points'][3][1] = 'x'"
  "a route of 257 points|more than 256 points|route['extras']['airoute']['points'].extend([route['extras']['airoute']['points'][0]] * 257)"
  "33 start points|more than 32 start points|[add({'name': 's%d' % i, 'extras': {'startpoint': True}}) for i in range(33)]"
  "a checkpoint without its right end|needs \"left\" and \"right\"|add({'name': 'gate', 'extras': {'checkpoint': {'left': [0, 0, 0]}}})"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what reason edit <<< "$entry"
  python3 -c "
import json, sys
doc = json.load(open(sys.argv[1]))
route = [n for n in doc['nodes'] if n['name'] == 'main_route'][0]
def add(node):
    doc['nodes'].append(node)
    doc['scenes'][0]['nodes'].append(len(doc['nodes']) - 1)
$edit
json.dump(doc, open(sys.argv[2], 'w'))" "$input" "$work/bad.gltf"
  set +e
  "$tool" "$work/bad.gltf" "$work/root" levels/course/piece.scne > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "$what: exit 0"
  grep -qF "$reason" "$work/log" || fail "$what: no reason given: $(cat "$work/log")"
  cmp -s "$good" "$work/before.scne" || fail "$what: the record written before changed"
done
rm -rf "$work"
echo "gltf2rec: course pieces checked"
