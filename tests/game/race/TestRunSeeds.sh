#!/usr/bin/env bash
# TestRunSeeds.sh <derby> <repository root> <seed>...: the sample test race of
# data/testrun/race.xml (its cars and laps; every car an AI player) run once
# for each seed given. The race closes when every car has finished, or at
# the time limit after the first finisher. For every seed: every car
# finished or was still racing at that limit (none put out), none was reset
# more than once (free and paid resets together), and the places follow the
# order the finished cars crossed the line (their finishing ticks), ahead
# of the cars still racing. Prints each race's summary (its speed against
# real time) and one line a car (seed, car, place, status, laps, race time,
# the results' finish time (estimated for a car still racing), best lap,
# resets), the table in docs/measurements.md.
set -u
derby=$1
here=$(cd "$(dirname "$0")" && pwd)
cd "$2"
shift 2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen
export ASAN_OPTIONS=detect_leaks=0
failed=0
rows=""
for seed in "$@"; do
  file="$home/race-$seed.xml"
  sed -e "s|<Property name=\"Seed\" type=\"PROPERTY_INT\"><Value>[^<]*</Value>|<Property name=\"Seed\" type=\"PROPERTY_INT\"><Value>$seed</Value>|" \
      -e "s|<Property name=\"ResultsFile\" type=\"PROPERTY_POOLSTRING\"><Value>[^<]*</Value>|<Property name=\"ResultsFile\" type=\"PROPERTY_POOLSTRING\"><Value>seed-$seed.xml</Value>|" \
      data/testrun/race.xml >"$file"
  if ! grep -q "<Value>seed-$seed.xml</Value>" "$file" || ! grep -q "<Value>$seed</Value>" "$file"; then
    echo "data/testrun/race.xml names no Seed or ResultsFile"
    exit 1
  fi
  if ! grep -q '<Property name="HumanSeat" type="PROPERTY_BOOL"><Value>0</Value>' "$file"; then
    echo "data/testrun/race.xml has a human seat: these checks are a race of AI cars alone's"
    exit 1
  fi
  rc=0
  "$derby" -testrun "$file" >"$home/out-$seed.txt" 2>&1 || rc=$?
  results=$(find "$home" -name "seed-$seed.xml" | head -n 1)
  if [ "$rc" -ne 0 ] || [ -z "$results" ]; then
    echo "seed $seed: exit code $rc, results file: ${results:-none}"
    tail -n 20 "$home/out-$seed.txt"
    failed=1
    continue
  fi
  out=$(PYTHONPATH="$here" python3 - "$results" "$seed" <<'PY'
import sys
from testrun_results import check_ai_race_close, read_cars, read_run
cars = read_cars(sys.argv[1])
seed = sys.argv[2]
bad = []
if len(cars) < 2:
    bad.append("%d cars in the results" % len(cars))
finished = [c for c in cars if c.get("Status") == "Finished"]
bad += check_ai_race_close(cars, read_run(sys.argv[1]))
for car in cars:
    resets = int(car.get("Resets", "0")) + int(car.get("Respawns", "0"))
    if resets > 1:
        bad.append("%s reset %d times" % (car.get("Name"), resets))
# Among the finished cars the place order is the crossing order.
by_place = sorted(finished, key=lambda c: int(c.get("Place", "0")))
ticks = [int(c.get("FinishTick", "0")) for c in by_place]
if ticks != sorted(ticks) or 0 in ticks:
    bad.append("finish ticks by place %s" % ticks)
places = [int(c.get("Place", "0")) for c in by_place]
if sorted(places) != list(range(1, len(finished) + 1)):
    bad.append("places of the finished cars %s" % places)
def seconds(ms):
    return "%.2f" % (int(ms or "0") / 1000.0)
for c in sorted(cars, key=lambda c: int(c.get("Place", "0") or "99")):
    resets = int(c.get("Resets", "0")) + int(c.get("Respawns", "0"))
    print("ROW | %s | %s | %s | %s | %s | %s | %s | %s | %d |" % (seed, c.get("Name"), c.get("Place"), c.get("Status"),
                                                            c.get("Laps"), seconds(c.get("RaceTimeMs")),
                                                            seconds(c.get("FinishTimeMs")),
                                                            seconds(c.get("BestLapMs")), resets))
for line in bad:
    print("seed %s: %s" % (seed, line))
sys.exit(1 if bad else 0)
PY
) || failed=1
  rows+=$(grep '^ROW ' <<<"$out" | sed 's/^ROW //')$'\n'
  grep -v '^ROW ' <<<"$out"
  echo "seed $seed: $(sed -n 's/^testrun: results in [^:]*: //p' "$home/out-$seed.txt")"
done
echo "| Seed | Car | Place | Status | Laps | Race time (s) | Finish time (s) | Best lap (s) | Resets |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s' "$rows"
exit "$failed"
