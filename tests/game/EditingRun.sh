#!/usr/bin/env bash
# EditingRun.sh <derby> <repository root>: the editor in the whole program.
# A first process runs the scripted editing run on the sample level (editor
# mode, rendering off, the offscreen video driver): it picks the object under
# the cursor, moves, turns and stamps (carrying the kept copy onto the road),
# deletes a copy, test-drives, comes back and saves in the profile, then
# lists the editor's objects. A second process
# loads that save with the level and lists its objects: both lists must be
# the same, text for text.
set -u
derby=$1
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen
export ASAN_OPTIONS=detect_leaks=0
run_file() {
  cat >"$home/$1.xml" <<XML
<?xml version="1.0"?>
<PropertyDatabase name="TestRun.xml" version="1.0">
  <PropertyTable path="TestRun">
    <Property name="Editing" type="PROPERTY_INT"><Value>$2</Value></Property>
    <Property name="EditorSave" type="PROPERTY_POOLSTRING"><Value>CiEditingRun</Value></Property>
    <Property name="RunMode" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="ResultsFile" type="PROPERTY_POOLSTRING"><Value>$1-list.txt</Value></Property>
    <Property name="WallLimitSeconds" type="PROPERTY_FLOAT"><Value>600</Value></Property>
  </PropertyTable>
</PropertyDatabase>
XML
}
failed=0
say() {
  echo "$1"
  failed=1
}
run_file edit 1
run_file load 2
rc=0
"$derby" -testrun "$home/edit.xml" >"$home/edit.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || say "the editing run's exit code is $rc"
for step in "editor entered" "moved freely" "stepped one cell" "turned about the vertical and tipped" \
  "stamped two copies" "deleted the copy" "budgets within their limits" \
  "the car stands on the start grid; the track's sectors took" \
  "back to editing" "saved as"; do
  grep -q "^editing: .*$step" "$home/edit.txt" || say "the editing run's log lacks \"$step\""
done
# The kept copy stands on the road: its sectors' safe bands are narrowed.
grep -Eq "^editing: test drive: .* [1-9][0-9]* safe bands narrowed" "$home/edit.txt" ||
  say "the test drive narrowed no safe band"
[ -n "$(find "$home" -path '*CiEditingRun*' -name save.bin)" ] || say "no save.bin in the profile"
rc=0
"$derby" -testrun "$home/load.xml" >"$home/load.txt" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || say "the list run's exit code is $rc"
edit=$(find "$home" -name edit-list.txt | head -n 1)
load=$(find "$home" -name load-list.txt | head -n 1)
if [ -z "$edit" ] || [ -z "$load" ]; then
  say "a list is missing (editing: '${edit}', loading: '${load}')"
else
  # One of the two copies was kept: the list holds it as an added object
  # (track id 0) beside the level's two yards.
  [ "$(grep -c '^00000000 ' "$edit")" -eq 1 ] || say "the editing run's list does not hold the kept copy"
  [ "$(grep -vc '^#' "$edit")" -eq 3 ] || say "the editing run's list does not hold three objects"
  cmp -s "$edit" "$load" || {
    say "the loaded objects differ from the edited ones"
    diff "$edit" "$load" | head -n 20
  }
fi
if [ "$failed" -ne 0 ]; then
  echo "--- editing run"
  tail -n 40 "$home/edit.txt"
  echo "--- list run"
  tail -n 20 "$home/load.txt"
fi
exit "$failed"
