#!/usr/bin/env bash
# TestRunDeterminism.sh <derby> <repository root> [ticks]: three fresh
# processes race the test run for the same number of racing ticks (run mode
# 1, fast time). Two from the same seed write the same results, every tick's
# state hash included, but for the wall-clock figures; a third from another
# seed races differently.
set -u
derby=$1
cd "$2"
ticks=${3:-600}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0
failed=0
say() {
  echo "$1"
  failed=1
}
# run <name> <seed>: the results file's text without its wall-clock lines.
run() {
  cat >"$home/$1.xml" <<XML
<?xml version="1.0"?>
<PropertyDatabase name="TestRun.xml" version="1.0">
  <PropertyTable path="TestRun">
    <Property name="AIPlayers" type="PROPERTY_INT"><Value>4</Value></Property>
    <Property name="Laps" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="Seed" type="PROPERTY_INT"><Value>$2</Value></Property>
    <Property name="RunMode" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="ResultsFile" type="PROPERTY_POOLSTRING"><Value>det-$1.xml</Value></Property>
    <Property name="WallLimitSeconds" type="PROPERTY_FLOAT"><Value>300</Value></Property>
    <Property name="TickLimit" type="PROPERTY_INT"><Value>$ticks</Value></Property>
  </PropertyTable>
</PropertyDatabase>
XML
  local rc=0
  "$derby" -testrun "$home/$1.xml" >"$home/$1.out" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || { say "run $1: exit code $rc"; tail -n 20 "$home/$1.out"; }
  local results
  results=$(find "$home" -name "det-$1.xml" | head -n 1)
  if [ -z "$results" ]; then
    say "run $1: no results file"
    return
  fi
  # Each property spans lines up to its "</Property>".
  awk '/name="(WallSeconds|Ratio)"/ { skip = 1 } !skip { print } /<\/Property>/ { skip = 0 }' "$results" >"$home/$1.kept"
  grep -q '<Value>' "$home/$1.kept" || say "run $1: empty results"
}
run first 7
run again 7
run other 8
if [ "$failed" -eq 0 ]; then
  hashes=$(grep -c '<Value>' "$home/first.kept")
  [ "$hashes" -gt "$ticks" ] || say "only $hashes values for $ticks ticks"
  cmp -s "$home/first.kept" "$home/again.kept" || {
    say "the same seed gave different results:"
    diff "$home/first.kept" "$home/again.kept" | head -n 20
  }
  # Seed aside, another seed's race differs somewhere.
  noseed='/name="Seed"/ { skip = 1 } !skip { print } /<\/Property>/ { skip = 0 }'
  if diff -q <(awk "$noseed" "$home/first.kept") <(awk "$noseed" "$home/other.kept") >/dev/null; then
    say "another seed gave the same race"
  fi
fi
exit "$failed"
