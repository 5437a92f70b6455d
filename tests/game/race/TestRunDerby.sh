#!/usr/bin/env bash
# TestRunDerby.sh <derby> <repository root> [cars]: the whole
# program runs the sample derby event through "-testrun" (run mode 1,
# rendering off): car 0 is the human seat, driven by the AI's takeover of a
# human car, the others AI cars. The cars knock each other about until the
# hits wreck them; a wrecked car with no respawn left is out, and the derby
# closes with the last car standing, or as soon as the human is out (a
# local race fails with its human). It exits with 0 within the tick limit,
# passes through the results, and its results place the cars still in
# first (one, or several when the human's knock-out closed the derby, the
# human then placed right behind them) and every other car eliminated after
# a wreck, none with more paid respawns than the event allows (it allows
# none); the summary names the winner of a derby won by one car.
set -u
derby=$1
here=$(cd "$(dirname "$0")" && pwd)
cd "$2"
cars=${3:-4}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=0
export ASAN_OPTIONS=detect_leaks=0
event=Data.DevLauncher.Events.SampleDerby
allowed=0
# Ten simulated minutes: the derby is long over by then.
ticks=37500
cat >"$home/testrun.xml" <<XML
<?xml version="1.0"?>
<PropertyDatabase name="TestRun.xml" version="1.0">
  <PropertyTable path="TestRun">
    <Property name="Event" type="PROPERTY_POOLSTRING"><Value>$event</Value></Property>
    <Property name="AIPlayers" type="PROPERTY_INT"><Value>$cars</Value></Property>
    <Property name="HumanSeat" type="PROPERTY_BOOL"><Value>1</Value></Property>
    <Property name="Laps" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="Seed" type="PROPERTY_INT"><Value>7</Value></Property>
    <Property name="RunMode" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="ResultsFile" type="PROPERTY_POOLSTRING"><Value>ci-derby.xml</Value></Property>
    <Property name="WallLimitSeconds" type="PROPERTY_FLOAT"><Value>840</Value></Property>
    <Property name="FastTime" type="PROPERTY_BOOL"><Value>1</Value></Property>
    <Property name="TickLimit" type="PROPERTY_INT"><Value>$ticks</Value></Property>
  </PropertyTable>
</PropertyDatabase>
XML
rc=0
"$derby" -testrun "$home/testrun.xml" >"$home/out.txt" 2>&1 || rc=$?
failed=0
say() {
  echo "$1"
  failed=1
}
[ "$rc" -eq 0 ] || say "exit code $rc"
if grep -q '^testrun: stopped at the tick limit' "$home/out.txt"; then
  say "the derby did not close within $ticks ticks"
fi
grep -q '^testrun: state RaceResults ' "$home/out.txt" || say "the results state was never entered"
results=$(find "$home" -name ci-derby.xml | head -n 1)
if [ -z "$results" ]; then
  say "no results file"
else
  PYTHONPATH="$here" python3 - "$results" "$cars" "$allowed" "$home/winner" <<'PY' || failed=1
import sys
from testrun_results import read_cars
cars = read_cars(sys.argv[1])
want, allowed = int(sys.argv[2]), int(sys.argv[3])
bad = []
if len(cars) != want:
    bad.append("%d cars in the results, not %d" % (len(cars), want))
standing = [car for car in cars if car.get("Status") == "Finished"]
out = [car for car in cars if car.get("Status") == "Eliminated"]
human = [car for car in cars if car.get("Name") == "Car0"]
if not standing or len(standing) + len(out) != want:
    bad.append("statuses %s, not the cars still in and the others eliminated" % [car.get("Status") for car in cars])
if len(standing) > 1 and (not human or human[0] not in out):
    bad.append("%d cars still in, but the human, car 0, is not out" % len(standing))
if len(standing) > 1 and human and human[0].get("Place") != str(len(standing) + 1):
    bad.append("car 0, whose knock-out closed the derby, has place %s behind %d cars still in" %
               (human[0].get("Place"), len(standing)))
for car in standing:
    if int(car.get("Place", "0")) > len(standing):
        bad.append("%s, still in at the close, has place %s" % (car.get("Name"), car.get("Place")))
if len(standing) == 1:
    with open(sys.argv[4], "w") as winner:
        winner.write(standing[0].get("Name", ""))
for car in out:
    if int(car.get("Wrecks", "0")) < 1:
        bad.append("%s is out without a wreck" % car.get("Name"))
for car in cars:
    if car["table"] != car.get("Name"):
        bad.append("table %s holds the car %s" % (car["table"], car.get("Name")))
    if int(car.get("Respawns", "0")) > allowed:
        bad.append("%s respawned %s times, the event allows %d" % (car.get("Name"), car.get("Respawns"), allowed))
places = sorted(int(car.get("Place", "0")) for car in cars)
if places != list(range(1, len(cars) + 1)):
    bad.append("places %s" % places)
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
PY
fi
if [ -s "$home/winner" ]; then
  grep -q "^testrun: results in .*: $cars cars, derby won by $(cat "$home/winner"), " "$home/out.txt" ||
    say "no summary of the derby won by $(cat "$home/winner"): $(grep '^testrun: results in' "$home/out.txt")"
fi
if [ "$failed" -ne 0 ]; then
  tail -n 30 "$home/out.txt"
fi
exit "$failed"
