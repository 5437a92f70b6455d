#!/usr/bin/env bash
# gltf2rec <tool> <sample car glTF> <work folder>: a record path ending in
# ".vhcl" writes a vehicle record (tag vhcl, version 2) and its bitmaps,
# each named; a car the vehicle record cannot describe (no bottom box, two
# top boxes, a deformation constraint naming no node, a light, its left
# tires on the right) is refused with the reason and writes no record.
set -euo pipefail
tool=$1
input=$2
work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/root"
cp "$(dirname "$input")"/*.dds "$work/"

"$tool" "$input" "$work/root" cars/sample/body.vhcl > "$work/log"
for file in body.vhcl coupe_body_c.bmap windows_c.bmap; do
  path="$work/root/cars/sample/$file"
  [ -f "$path" ] || fail "$file not written"
  grep -qxF "gltf2rec: wrote $path" "$work/log" || fail "$file not reported: $(cat "$work/log")"
done
[ "$(head -c 8 "$work/root/cars/sample/body.vhcl" | od -An -tx1 | tr -d ' \n')" = "7668636c00000002" ] ||
  fail "body.vhcl does not start with tag vhcl, version 2"

# Each case edits the car's glTF with a line of Python over `doc`.
cases=(
  "no bottom box|box|[n for n in doc['nodes'] if n['name'] == 'box_bottom'][0]['extras'].pop('box')"
  "two top boxes|second top box|[n for n in doc['nodes'] if n['name'] == 'box_bottom'][0]['extras'].update(box='top')"
  "a constraint naming no node|names no node|[n for n in doc['nodes'] if n['name'] == 'deformation'][0]['extras']['deform']['distance'].append([0, 99])"
  "a sphere without a radius|positive radius|[n for n in doc['nodes'] if n['name'] == 'sphere_roof'][0]['extras'].update(sphere=0)"
  "left tires on the right (a mirrored car)|left tires stand at -x|[n.update(translation=[-n['translation'][0]] + n['translation'][1:]) for n in doc['nodes'] if 'translation' in n]"
  "a light|no lights|doc.setdefault('extensions', {}).update(KHR_lights_punctual={'lights': [{'type': 'point'}]}) or doc['nodes'][0].update(extensions={'KHR_lights_punctual': {'light': 0}})"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r what reason edit <<< "$entry"
  python3 -c "
import json, sys
doc = json.load(open(sys.argv[1]))
$edit
json.dump(doc, open(sys.argv[2], 'w'))" "$input" "$work/bad.gltf"
  rm -rf "$work/root"
  set +e
  "$tool" "$work/bad.gltf" "$work/root" cars/bad/body.vhcl > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "$what: exit 0"
  grep -q "$reason" "$work/log" || fail "$what: no reason given: $(cat "$work/log")"
  [ ! -e "$work/root/cars/bad/body.vhcl" ] || fail "$what: a record was written"
done
rm -rf "$work"
echo "gltf2rec: vehicle records checked"
