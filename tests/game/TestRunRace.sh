#!/usr/bin/env bash
# TestRunRace.sh <derby> <repository root> [cars] [laps] [file]: the whole program
# runs a test race through "-testrun" (run mode 1: rendering off, which a
# sanitizer build needs to stay within minutes; the offscreen video driver).
# Car 0 is a human seat ("HumanSeat" 1), driven by the AI's takeover of a
# human car, and the race closes as a race does: when the human has finished. So it exits
# with 0; its results hold car 0 finished with the race's laps, on the
# race's last finishing tick, every other car finished before it with the
# race's laps (none counted past its finish) or still racing (or out) with
# fewer; places come in the order the cars crossed the line, the finishers
# ahead, each car in a table of its own name; the summary counts the
# finishers; and its log shows each flow state of the race entered in order
# and the sound engine loading its three banks. With a test-run file (one
# of data/testrun), that file's race runs instead, its results written
# under the name this script reads; cars and laps are the file's. A file
# without a human seat (no "HumanSeat" 1) races AI cars alone: the race closes
# when every car has finished or at the time limit after the first
# finisher, the cars still racing then none of them out.
set -u
derby=$1
here=$(cd "$(dirname "$0")" && pwd)
cd "$2"
cars=${3:-4}
laps=${4:-1}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen
# Exit codes and the results are the point here; leaks are the in-process
# tests' business.
export ASAN_OPTIONS=detect_leaks=0
cat >"$home/testrun.xml" <<XML
<?xml version="1.0"?>
<PropertyDatabase name="TestRun.xml" version="1.0">
  <PropertyTable path="TestRun">
    <Property name="AIPlayers" type="PROPERTY_INT"><Value>$cars</Value></Property>
    <Property name="HumanSeat" type="PROPERTY_BOOL"><Value>1</Value></Property>
    <Property name="Laps" type="PROPERTY_INT"><Value>$laps</Value></Property>
    <Property name="Seed" type="PROPERTY_INT"><Value>7</Value></Property>
    <Property name="RunMode" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="ResultsFile" type="PROPERTY_POOLSTRING"><Value>ci-testrun.xml</Value></Property>
    <Property name="WallLimitSeconds" type="PROPERTY_FLOAT"><Value>840</Value></Property>
    <Property name="FastTime" type="PROPERTY_BOOL"><Value>1</Value></Property>
  </PropertyTable>
</PropertyDatabase>
XML
if [ -n "${5:-}" ]; then
  sed 's|<Property name="ResultsFile" type="PROPERTY_POOLSTRING"><Value>[^<]*</Value>|<Property name="ResultsFile" type="PROPERTY_POOLSTRING"><Value>ci-testrun.xml</Value>|' "$5" >"$home/testrun.xml"
  grep -q 'ci-testrun.xml' "$home/testrun.xml" || { echo "$5 names no ResultsFile"; exit 1; }
fi
human=0
grep -q '<Property name="HumanSeat" type="PROPERTY_BOOL"><Value>1</Value>' "$home/testrun.xml" && human=1
rc=0
"$derby" -testrun "$home/testrun.xml" >"$home/out.txt" 2>&1 || rc=$?
failed=0
say() {
  echo "$1"
  failed=1
}
[ "$rc" -eq 0 ] || say "exit code $rc"
results=$(find "$home" -name ci-testrun.xml | head -n 1)
if [ -z "$results" ]; then
  say "no results file"
else
  PYTHONPATH="$here/race" python3 - "$results" "$cars" "$laps" "$home/finished" "$human" <<'PY' || failed=1
import sys
from testrun_results import check_ai_race_close, read_cars, read_run
cars = read_cars(sys.argv[1])
want = int(sys.argv[2])
laps = sys.argv[3]
bad = []
if len(cars) != want:
    bad.append("%d cars in the results, not %d" % (len(cars), want))
for car in cars:
    status = car.get("Status")
    if status == "Finished":
        if car.get("Laps") != laps:
            bad.append("%s finished with %s laps of %s" % (car.get("Name"), car.get("Laps"), laps))
        if int(car.get("FinishTick", "0")) <= 0:
            bad.append("%s finished on no tick" % car.get("Name"))
    elif status in ("Racing", "Eliminated"):
        if int(car.get("Laps", "0")) >= int(laps):
            bad.append("%s is %s after %s laps of %s" % (car.get("Name"), status, car.get("Laps"), laps))
    else:
        bad.append("%s: %s" % (car.get("Name"), status))
    if car["table"] != car.get("Name"):
        bad.append("table %s holds the car %s" % (car["table"], car.get("Name")))
places = sorted(int(car.get("Place", "0")) for car in cars)
if places != list(range(1, len(cars) + 1)):
    bad.append("places %s" % places)
by_place = sorted(cars, key=lambda c: int(c.get("Place", "0")))
finished = [car for car in by_place if car.get("Status") == "Finished"]
if by_place[:len(finished)] != finished:
    bad.append("a car still out on the course is placed ahead of a finisher")
# Among the finishers result order is place order; the line was crossed in
# the same order.
ticks = [int(car.get("FinishTick", "0")) for car in finished]
if ticks != sorted(ticks):
    bad.append("finish ticks by place %s" % ticks)
# The human seat's finish closed the race: no car finished after it.
human = [car for car in cars if car.get("Name") == "Car0"]
if sys.argv[5] == "0":
    bad += check_ai_race_close(cars, read_run(sys.argv[1]))
elif not human or human[0].get("Status") != "Finished":
    bad.append("car 0, the human seat, did not finish: %s" % (human[0].get("Status") if human else "missing"))
elif ticks and int(human[0].get("FinishTick", "0")) != max(ticks):
    bad.append("a car finished after car 0 closed the race: finish ticks by place %s" % ticks)
with open(sys.argv[4], "w") as out:
    out.write("%d\n" % len(finished))
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
PY
fi
# The summary counts the finishers as the results do.
finished=$(cat "$home/finished" 2>/dev/null || echo 0)
if [ "$finished" -eq "$cars" ]; then
  summary="all $cars cars finished"
elif [ "$finished" -eq 1 ]; then
  summary="1 car finished"
else
  summary="$finished cars finished"
fi
grep -q "^testrun: results in .*: $cars cars, $summary[,]" "$home/out.txt" ||
  say "no summary of $cars cars with $summary: $(grep '^testrun: results in' "$home/out.txt")"
# The sound engine runs in a test race: the initial, menu and race banks are
# found (beside the converted records) and loaded, none reported missing.
if grep -q 'sound bank .*cannot be opened' "$home/out.txt"; then
  say "sound banks not found: $(grep -m 3 'sound bank .*cannot be opened' "$home/out.txt" | tr '\n' ' ')"
fi
banks=$(sed -n 's/^testrun: sound banks loaded://p' "$home/out.txt")
for bank in Init.bnk Menu.bnk Race.bnk; do
  case " $banks " in
    *" $bank "*) ;;
    *) say "sound bank $bank never loaded (loaded:$banks)" ;;
  esac
done
# Each state of the race entered, in this order (others may come between).
expected="TestLegalScreenState DeinitMenu Synchronize PreRace InRace PostRace RaceResults Deinit"
seen=$(sed -n 's/^testrun: state //p' "$home/out.txt" | tr '\n' ' ')
rest=" $seen"
for state in $expected; do
  case "$rest" in
    *" $state "*) rest=" ${rest#* $state }" ;;
    *) say "state $state not entered in order; the states: $seen"; break ;;
  esac
done
if [ "$failed" -ne 0 ]; then
  tail -n 30 "$home/out.txt"
fi
exit "$failed"
