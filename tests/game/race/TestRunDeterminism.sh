#!/usr/bin/env bash
# TestRunDeterminism.sh <derby> <repository root> [ticks]: the test run's
# race (run mode 1, fast time) for the same number of racing ticks, three
# times from one seed and once from another:
#   - "first": a fresh process racing twice in a row (the second race set
#     up again in the same process, through the menus);
#   - "again": another fresh process, run beside "first" so the two share
#     the machine and neither keeps the pace it would have alone.
# All three races from one seed write the same results, the hash of every
# tick included, but for the wall-clock figures; the race from another seed
# differs.
set -u
derby=$1
cd "$2"
ticks=${3:-600}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0
source "$(dirname "${BASH_SOURCE[0]}")/testrun_common.sh"
# write <name> <seed> <races>: the test-run file.
write() {
  write_testrun "$home/$1.xml" "$(prop AIPlayers INT 4)" "$(prop Laps INT 1)" "$(prop Seed INT "$2")" \
    "$(prop RunMode INT 1)" "$(prop ResultsFile POOLSTRING "det-$1.xml")" \
    "$(prop WallLimitSeconds FLOAT 500)" "$(prop TickLimit INT "$ticks")" "$(prop Races INT "$3")"
}
# race <name>: runs that file's race in a user folder of its own (two
# copies of the program may run at once).
race() {
  mkdir -p "$home/user-$1"
  XDG_DATA_HOME="$home/user-$1" "$derby" -testrun "$home/$1.xml" >"$home/$1.out" 2>&1
}
# check <name> <exit code>
check() {
  [ "$2" -eq 0 ] || { say "run $1: exit code $2"; tail -n 20 "$home/$1.out"; }
}
# keep <results file name> <kept name>: the results' text without its
# wall-clock lines.
keep() {
  local results
  results=$(find "$home" -name "$1" | head -n 1)
  if [ -z "$results" ]; then
    say "$1: no results file"
    return
  fi
  # Each property spans lines up to its "</Property>".
  awk '/name="(WallSeconds|Ratio|RaceSeconds|RaceRatio)"/ { skip = 1 } !skip { print } /<\/Property>/ { skip = 0 }' "$results" >"$home/$2.kept"
  grep -q '<Value>' "$home/$2.kept" || say "$1: empty results"
}
write first 7 2
write again 7 1
write other 8 1
race first &
first=$!
rc=0
race again || rc=$?
check again "$rc"
rc=0
wait "$first" || rc=$?
check first "$rc"
rc=0
race other || rc=$?
check other "$rc"
# Each race stopped at the tick limit, and the summary says so (not "not
# finished", with exit code 0).
for run in first again other; do
  grep -q '^testrun: results in .* cars, stopped at the tick limit, ' "$home/$run.out" ||
    say "run $run: no summary of a stop at the tick limit: $(grep '^testrun: results in' "$home/$run.out")"
done
keep det-first.xml first
keep det-first.race2.xml second
keep det-again.xml again
keep det-other.xml other
if [ "$failed" -eq 0 ]; then
  hashes=$(grep -c '<Value>' "$home/first.kept")
  [ "$hashes" -gt "$ticks" ] || say "only $hashes values for $ticks ticks"
  for run in second again; do
    cmp -s "$home/first.kept" "$home/$run.kept" || {
      say "the same seed gave different results (first race, $run):"
      diff "$home/first.kept" "$home/$run.kept" | head -n 20
    }
  done
  # Seed aside, another seed's race differs somewhere.
  noseed='/name="Seed"/ { skip = 1 } !skip { print } /<\/Property>/ { skip = 0 }'
  if diff -q <(awk "$noseed" "$home/first.kept") <(awk "$noseed" "$home/other.kept") >/dev/null; then
    say "another seed gave the same race"
  fi
fi
exit "$failed"
