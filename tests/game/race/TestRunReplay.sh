#!/usr/bin/env bash
# TestRunReplay.sh <derby> <repository root>: a test race of 4 AI cars (no
# human seat: it runs until every car is done or the time limit after the
# first finisher) over 1 lap writes its journal (the frames the server was handed and every racing
# tick's hash); a fresh process replays it, the server fed from the journal,
# and must meet every tick's hash. Journals that are damaged, cut short, not
# journals at all, or recorded for another race are refused with a reason
# (exit code 2) before any race is run. A short race's journal replayed with
# every server tick held up (a slow machine) meets its hashes too.
set -u
derby=$1
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 XDG_DATA_HOME="$home/user"
mkdir -p "$XDG_DATA_HOME"
source "$(dirname "${BASH_SOURCE[0]}")/testrun_common.sh"
# write <name> <seed> <extra property>
write() {
  write_testrun "$home/$1.xml" "$(prop AIPlayers INT 4)" "$(prop HumanSeat BOOL 0)" "$(prop Laps INT 1)" \
    "$(prop Seed INT "$2")" \
    "$(prop RunMode INT 1)" "$(prop ResultsFile POOLSTRING "replay-$1.xml")" \
    "$(prop WallLimitSeconds FLOAT 500)" "$3"
}
run() {
  "$derby" -testrun "$home/$1.xml" >"$home/$1.out" 2>&1
}
write record 7 "$(prop JournalFile POOLSTRING race.journal)"
rc=0
run record || rc=$?
[ "$rc" -eq 0 ] || { say "record: exit code $rc"; tail -n 20 "$home/record.out"; }
journal=$(find "$XDG_DATA_HOME" -name race.journal | head -n 1)
if [ -z "$journal" ]; then
  say "record: no journal written"
  exit 1
fi
grep -q "race journal of [0-9]* frames and [0-9]* ticks written" "$home/record.out" || say "record: no journal line"

write replay 7 "$(prop ReplayJournal POOLSTRING race.journal)"
rc=0
run replay || rc=$?
[ "$rc" -eq 0 ] || { say "replay: exit code $rc"; tail -n 20 "$home/replay.out"; }
grep -q "replay of race.journal: [0-9]* frames replayed, all [0-9]* tick hashes match" "$home/replay.out" ||
  { say "replay: the hashes did not match"; grep "replay of" "$home/replay.out"; }

# A replay on a slow machine: every server tick is held up, so a frame's
# ticks outlast the server's time budget; the race must still meet the
# hashes of a recording made at full pace (the client's flow reads the
# server, so a server cut short by the wall clock moved the race's start).
write short 7 "$(prop JournalFile POOLSTRING short.journal)$(prop TickLimit INT 60)"
rc=0
run short || rc=$?
[ "$rc" -eq 0 ] || { say "short: exit code $rc"; tail -n 20 "$home/short.out"; }
write slow 7 "$(prop ReplayJournal POOLSTRING short.journal)$(prop TickLimit INT 60)$(prop ServerTickDelayUs INT 1500)"
rc=0
run slow || rc=$?
[ "$rc" -eq 0 ] || { say "slow: exit code $rc"; tail -n 20 "$home/slow.out"; }
grep -q "replay of short.journal: [0-9]* frames replayed, all 60 tick hashes match" "$home/slow.out" ||
  { say "slow: the hashes did not match"; grep "replay of\|testrun: state" "$home/slow.out" "$home/short.out"; }

# refused <name> <expected words> <how the journal is made>
refused() {
  local folder
  folder=$(dirname "$journal")
  eval "$3" >"$folder/bad.journal"
  write "$1" 7 "$(prop ReplayJournal POOLSTRING bad.journal)"
  local rc=0
  run "$1" || rc=$?
  [ "$rc" -eq 2 ] || say "$1: exit code $rc, not 2"
  grep -q "$2" "$home/$1.out" || { say "$1: no \"$2\""; tail -n 5 "$home/$1.out"; }
  grep -q "testrun: race set up" "$home/$1.out" && say "$1: a race was set up"
}
size=$(stat -c %s "$journal")
refused damaged "is damaged" "{ head -c 100 '$journal'; printf 'X'; tail -c +102 '$journal'; }"
refused cut "is damaged\|is cut short" "head -c $((size / 2)) '$journal'"
refused empty "is no race journal file" "printf ''"
refused text "is no race journal file" "echo 'not a journal at all'"
# A journal of seed 7 for a race of seed 8.
cp "$journal" "$(dirname "$journal")/other.journal"
write otherseed 8 "$(prop ReplayJournal POOLSTRING other.journal)"
rc=0
run otherseed || rc=$?
[ "$rc" -eq 2 ] || say "otherseed: exit code $rc, not 2"
grep -q "was recorded for another race" "$home/otherseed.out" || say "otherseed: no reason given"

if [ "$failed" -eq 0 ]; then
  grep "replay of" "$home/replay.out" "$home/slow.out"
  echo "replay: ok"
fi
exit "$failed"
