#!/usr/bin/env bash
# TestRunNetworkDerby.sh <derby> <udp_relay> <repository root> [players]
# [event] [relayed] [ticks] [replay] [fast]: four copies (players, 2 to 4)
# of the program play the sample derby (event) against each other on
# loopback: a host and three joiners, all straight to the host and to one
# another; with [relayed] 1 or 2, the first joiners reach the host through a
# lossy relay each (2 % loss, 30 +- 10 ms; the relay serves one joiner, so a
# joiner behind one is not reached by the others). Each machine's player is
# a human seat driven by the AI (4 cars, AI cars for the players missing);
# the cars knock each other about until one stands (the derby's own close,
# or its 30-minute clock's),
# or for [ticks] ticks. Rendering off, at the wall clock's pace, or with
# [fast] 1 paced by the lockstep (as fast as the slowest machine's inputs
# arrive; a machine starved of the processor slows the others, who wait
# for it while the agreed frames move on): the sample derby of seed 7 lasts
# two to four simulated minutes, 20 to 50 s of the wall clock paced by the
# lockstep, its replay included (also on two processors, taskset -c 0,1).
#   - every copy exits 0 and took the host's race (4 players, seed 7);
#   - their results agree on what the servers fixed: the outcome and each
#     car's place, status and wrecks (each machine's client runs ahead of
#     the frames and sees the race its own way: its tick hashes, its count
#     of ticks and what it saw of another machine's resets are its own);
#     the derby won by one car, every other car eliminated after a wreck
#     (or, closed by its clock, the cars still in ahead of those out);
#   - the frames each machine's server was handed agree, frame for frame;
#   - each saved its profile in a user folder of its own;
#   - the host's journal (the frames its server was handed, every
#     machine's, and its application's pace: each frame's time and the
#     server ticks run by its end, from the group's start; paced by the
#     lockstep, the frames that waited for inputs are frames of no time)
#     replays in one process with no network to the host's every tick hash,
#     at either pace ([replay] 0: the journal is only written).
set -u
derby=$1
relay=$2
here=$(cd "$(dirname "$0")" && pwd)
cd "$3"
home=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  # KEEP_HOME=1 leaves the machines' folders and output for a look.
  if [ -n "${KEEP_HOME:-}" ]; then echo "kept in $home"; else rm -rf "$home"; fi
}
trap cleanup EXIT
export SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 LP_NUM_THREADS=0
source "$here/testrun_common.sh"
session=$((4000 + RANDOM))
event=Data.DevLauncher.Events.SampleDerby
players=${4:-4}
event=${5:-$event}
relayed=${6:-0}
ticks=${7:-0}
replay=${8:-1}
fast=${9:-0}
# Paced by the lockstep the derby takes a minute or two of the wall clock,
# four or five when its 30-minute clock closes it: a stalled one is cut (and
# fails) at ten.
wall=600
machines=(host)
for ((i = 1; i < players; ++i)); do machines+=("join$i"); done

# write <name> <property>...: a test-run file of the derby.
write() {
  local name=$1
  shift
  write_testrun "$home/$name.xml" "$(prop Event POOLSTRING "$event")" "$(prop AIPlayers INT 4)" \
    "$(prop Laps INT 1)" "$(prop Seed INT 7)" "$(prop RunMode INT 1)" \
    "$(prop ResultsFile POOLSTRING "derby-$name.xml")" "$(prop HashLogFile POOLSTRING "derby-$name.log")" \
    "$(prop WallLimitSeconds FLOAT "$wall")" "$(prop NetSession INT "$session")" \
    "$(prop NetWaitSeconds FLOAT 60)" "$(prop TickLimit INT "$ticks")" "$(prop NetFastTime INT "$fast")" "$@"
}
# relay <name>: a lossy relay in front of the host; its joiner's port in $front.
relay() {
  "$relay" "$port" 20 30 10 "$2" 900 >"$home/$1.out" 2>&1 &
  pids+=("$!")
  relays+=("$!")
  front=
  for _ in $(seq 100); do
    grep -q '^relay [0-9]' "$home/$1.out" && break
    sleep 0.1
  done
  front=$(awk '/^relay [0-9]/ { print $2; exit }' "$home/$1.out")
  [ -n "$front" ] || { say "the relay $1 did not start: $(cat "$home/$1.out")"; exit 1; }
}

port=$(free_port)
relays=()
front1=$port
front2=$port
if [ "$relayed" -ge 1 ]; then
  relay relay1 11
  front1=$front
fi
if [ "$relayed" -ge 2 ]; then
  relay relay2 12
  front2=$front
fi
write host "$(prop NetHostPort INT "$port")" "$(prop NetPlayers INT "$players")" "$(prop JournalFile POOLSTRING derby.journal)"
for run in "${machines[@]:1}"; do
  case $run in
    join1) write "$run" "$(prop NetJoin POOLSTRING "127.0.0.1:$front1")" ;;
    join2) write "$run" "$(prop NetJoin POOLSTRING "127.0.0.1:$front2")" ;;
    *) write "$run" "$(prop NetJoin POOLSTRING "127.0.0.1:$port")" ;;
  esac
done
declare -A pid
for run in "${machines[@]}"; do
  net_start "$run"
  pid[$run]=$started
done
for run in "${machines[@]}"; do
  code=0
  wait "${pid[$run]}" || code=$?
  [ "$code" -eq 0 ] || { say "$run: exit code $code"; show "$run"; }
done
for r in "${relays[@]+"${relays[@]}"}"; do kill "$r" 2>/dev/null; done
wait 2>/dev/null
for run in "${machines[@]:1}"; do
  grep -q "network race decided: $players players, .* seed 7, 4 cars" "$home/$run.out" ||
    say "$run did not take the host's race: $(grep 'network race' "$home/$run.out")"
done
outs=()
for run in "${machines[@]}"; do outs+=("$home/$run.out"); done
grep -h 'differs from ours\|voted out' "${outs[@]}" | head -n 3 | while read -r line; do
  echo "lockstep: $line"
done
if grep -q 'differs from ours\|voted out' "${outs[@]}"; then
  say "the machines fell apart"
  # What each machine saw up to the votes: its long frames, drops and votes.
  for run in "${machines[@]}"; do
    echo "--- $run, the network race:"
    grep 'network race\|lockstep\|a frame took\|silent\|stalled' "$home/$run.out" | head -n 40
  done
fi
[ "$failed" -eq 0 ] || exit 1

# Every machine's results, and its profile saved at the derby's close.
for run in "${machines[@]}"; do
  [ -n "$(net_results "$run" "derby-$run.xml")" ] || { say "$run: no results file"; continue; }
  # A run cut at a tick limit neither closes the derby nor saves.
  [ "$ticks" -gt 0 ] || [ -n "$(net_results "$run" SAVEPOOL.XML)" ] || say "$run saved no profile"
  [ "$ticks" -gt 0 ] || ! grep -q '^testrun: stopped at the tick limit' "$home/$run.out" ||
    say "$run: the derby did not close"
done
[ "$failed" -eq 0 ] || exit 1
# Only a closed derby's results are checked: cut at a tick limit, each
# machine stops at its own client's tick, its server a few frames from the
# others'.
results=()
for run in "${machines[@]}"; do results+=("$(net_results "$run" "derby-$run.xml")"); done
[ "$ticks" -gt 0 ] || PYTHONPATH="$here" python3 - "${machines[@]}" -- "${results[@]}" <<'PY' || failed=1
import sys
from testrun_results import read_cars, read_run
# The derby rules' clock: 30 minutes of race time.
DERBY_CLOCK_SECONDS = 1800
split = sys.argv.index("--")
names, files = sys.argv[1:split], sys.argv[split + 1:]
bad = []


def fixed(path):
    """What every machine's server fixed: the outcome, and each car's place,
    status and wrecks by name."""
    cars = read_cars(path)
    return read_run(path).get("Outcome"), sorted(
        (car.get("Name"), car.get("Place"), car.get("Status"), car.get("Wrecks")) for car in cars)


host = fixed(files[0])
for name, path in zip(names[1:], files[1:]):
    theirs = fixed(path)
    if theirs != host:
        bad.append("%s's results differ from the host's: %s, not %s" % (name, theirs, host))
cars = read_cars(files[0])
standing = [car for car in cars if car.get("Status") == "Finished"]
out = [car for car in cars if car.get("Status") == "Eliminated"]
if len(cars) != 4:
    bad.append("%d cars in the results, not 4" % len(cars))
# The derby's own clock (30 minutes of race time) closes it with two or more
# cars in when the last ones cannot wreck each other: the sample derby has
# no contact timer, and two cars circling locked together, each chasing the
# other, keep going (some runs in twenty, as each machine's AI drives from
# its own client). Otherwise it closes with the last car in.
clock = float(read_run(files[0]).get("SimulatedSeconds", "0")) >= DERBY_CLOCK_SECONDS
if clock:
    print("the derby's clock closed it with %d cars in" % len(standing))
if (len(standing) != 1 and not (clock and len(standing) >= 2)) or len(out) != len(cars) - len(standing):
    bad.append("statuses %s, not one car standing and the others eliminated" % [c.get("Status") for c in cars])
for car in out:
    if int(car.get("Wrecks", "0")) < 1:
        bad.append("%s is out without a wreck" % car.get("Name"))
places = sorted(int(car.get("Place", "0")) for car in cars)
if places != [1, 2, 3, 4]:
    bad.append("places %s" % places)
for line in bad:
    print(line)
if standing:
    print("derby won by %s" % standing[0].get("Name"))
sys.exit(1 if bad else 0)
PY
# Every machine's server was handed the same frames (the ones that stopped
# later ran a few more).
hostframes=$(net_results host derby-host.log.frames)
[ -n "$hostframes" ] || say "the host wrote no frame log"
for run in "${machines[@]:1}"; do
  frames=$(net_results "$run" "derby-$run.log.frames")
  [ -n "$frames" ] && [ -n "$hostframes" ] || { say "$run wrote no frame log"; continue; }
  common=$(($(wc -l <"$hostframes") < $(wc -l <"$frames") ? $(wc -l <"$hostframes") : $(wc -l <"$frames")))
  least=$((ticks > 0 ? ticks / 5 - 60 : 1000))
  [ "$common" -ge "$least" ] || say "only $common frames ran on both the host and $run"
  cmp -s <(head -n "$common" "$hostframes") <(head -n "$common" "$frames") ||
    { say "$run's server was handed other frames than the host's:"; diff <(head -n "$common" "$hostframes") <(head -n "$common" "$frames") | head -n 4; }
done

# The host's journal in one process, no network, at full pace: the host's
# every tick hash again.
journal=$(net_results host derby.journal)
if [ -z "$journal" ]; then
  say "the host wrote no journal"
elif [ "$replay" -eq 0 ]; then
  grep "race journal of" "$home/host.out"
else
  grep "race journal of" "$home/host.out"
  replay_journal derby.journal derby-replay.xml "$(prop Event POOLSTRING "$event")" "$(prop AIPlayers INT 4)" \
    "$(prop Laps INT 1)" "$(prop WallLimitSeconds FLOAT 600)" "$(prop TickLimit INT "$ticks")"
fi
grep "^testrun: results in" "$home/host.out"
exit "$failed"
