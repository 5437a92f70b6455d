#!/usr/bin/env bash
# TestRunRefuse.sh <derby>: "-testrun" refuses a file it cannot use before
# anything starts: exit code 2 and a message naming the key (or the file),
# and no user folder is made; so does "-editor" a level that is no plain
# name of a level folder.
set -u
derby=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0
failed=0
check() {  # <file> <words the message must hold> [option, default -testrun]
  local rc=0
  "$derby" "${3:--testrun}" "$1" >"$home/out.txt" 2>&1 || rc=$?
  if [ "$rc" -ne 2 ]; then
    echo "$1: exit code $rc, not 2"
    failed=1
  elif ! grep -q -- "$2" "$home/out.txt"; then
    echo "$1: no \"$2\" in:"
    cat "$home/out.txt"
    failed=1
  fi
}
printf '<PropertyDatabase><PropertyTable path="TestRun"><Property name="AIPlayers" type="PROPERTY_INT"><Value>12</Value></Property></PropertyTable></PropertyDatabase>' >"$home/players.xml"
check "$home/players.xml" "TestRun.AIPlayers"
printf '<PropertyDatabase><PropertyTable path="TestRun"><Property name="ResultsFile" type="PROPERTY_POOLSTRING"><Value>../../x.xml</Value></Property></PropertyTable></PropertyDatabase>' >"$home/results.xml"
check "$home/results.xml" "TestRun.ResultsFile"
printf '<PropertyDatabase><PropertyTable' >"$home/broken.xml"
check "$home/broken.xml" "not XML"
check "$home/missing.xml" "cannot open"
check "../data/levels" "is no level name" -editor
check "no_such_level" "there is no level data/levels/no_such_level/" -editor
if [ -e "$home/data" ]; then
  echo "a refused run made the user folder"
  failed=1
fi
exit "$failed"
