#!/usr/bin/env bash
# TestRunRefuse.sh <derby> <repository root>: "-testrun" refuses a file it
# cannot use before anything starts: exit code 2 and a message naming the
# key (or the file), and no user folder is made; so does "-editor" a level
# that is no plain name of a level folder, and the program a "-database"
# that is no regular file. A folder or a named pipe in place of a file is
# refused at once (a pipe's open would wait for a writer).
set -u
derby=$1
# The databases the event is looked up in lie below the repository root.
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0
failed=0
check() {  # <file> <words the message must hold> [option, default -testrun]
  local rc=0
  # Extra arguments after the option's; a run that hangs is cut off.
  timeout 120 "$derby" "${3:--testrun}" "$1" "${@:4}" >"$home/out.txt" 2>&1 </dev/null || rc=$?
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
# Events that are not there, or tables that are no event.
event() {  # <name> <event>
  printf '<PropertyDatabase><PropertyTable path="TestRun"><Property name="Event" type="PROPERTY_POOLSTRING"><Value>%s</Value></Property></PropertyTable></PropertyDatabase>' "$2" >"$home/$1.xml"
}
event nosuchrace Data.DevLauncher.Events.NoSuchRace
check "$home/nosuchrace.xml" "TestRun.Event .* there is no such table"
event notanevent Data.DevLauncher.Events.SampleDerby.AI.Arena
check "$home/notanevent.xml" "TestRun.Event .* no race event"
# A weather that is not there.
printf '<PropertyDatabase><PropertyTable path="TestRun"><Property name="Weather" type="PROPERTY_POOLSTRING"><Value>Data.Weather.NoSuchWeather</Value></Property></PropertyTable></PropertyDatabase>' >"$home/noweather.xml"
check "$home/noweather.xml" "TestRun.Weather .* there is no such table"
# No regular file: a folder, a named pipe.
mkdir "$home/folder.xml"
check "$home/folder.xml" "is not a regular file (a folder)"
mkfifo "$home/pipe.xml"
check "$home/pipe.xml" "is not a regular file (a named pipe)"
# The same for "-database", the program's and the test run's.
event good Data.DevLauncher.Events.SampleRace
check "$home/folder.xml" "the database .* is not a regular file (a folder)" -database -noconfig
check "$home/pipe.xml" "the database .* is not a regular file (a named pipe)" -database -noconfig
check "$home/good.xml" "the database .* is not a regular file (a named pipe)" -testrun -database "$home/pipe.xml"
check "../data/levels" "is no level name" -editor
check "no_such_level" "there is no level data/levels/no_such_level/" -editor
if [ -e "$home/data" ]; then
  echo "a refused run made the user folder"
  failed=1
fi
exit "$failed"
