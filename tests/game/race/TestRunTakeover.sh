#!/usr/bin/env bash
# TestRunTakeover.sh <derby> <repository root> [cars]: three copies of the
# program race each other on loopback (3 players and AI drivers, [cars] in
# all (4), 1 lap); the host is killed a few seconds into the race:
#   - both joiners vote it out at the same lockstep frame, and from that
#     frame the lowest of them (player 1) drives the AI drivers' cars and the
#     lost host's car and sends the rules, as both say;
#   - both finish the race with exit code 0, write the same results (but
#     for each machine's wall clock and its client's own ticks) and the
#     same frame log (the inputs each frame's server was handed), from the
#     first frame to the last both ran.
set -u
derby=$1
cd "$2"
cars=${3:-4}
source "$(dirname "${BASH_SOURCE[0]}")/testrun_common.sh"
scratch_home
session=$((4000 + RANDOM))
port=$(free_port)

# write <name> <network property>...: a test-run file of the race.
write() {
  local name=$1
  shift
  write_testrun "$home/$name.xml" "$(prop AIPlayers INT "$cars")" "$(prop Laps INT 1)" "$(prop Seed INT 7)" \
    "$(prop RunMode INT 1)" "$(prop ResultsFile POOLSTRING "net-$name.xml")" \
    "$(prop HashLogFile POOLSTRING "net-$name.log")" "$(prop WallLimitSeconds FLOAT 300)" \
    "$(prop NetSession INT "$session")" "$(prop NetWaitSeconds FLOAT 60)" "$@"
}

write host "$(prop NetHostPort INT "$port")" "$(prop NetPlayers INT 3)"
write join1 "$(prop NetJoin POOLSTRING "127.0.0.1:$port")"
write join2 "$(prop NetJoin POOLSTRING "127.0.0.1:$port")"
net_start host
host_pid=$started
net_start join1
join1_pid=$started
net_start join2
join2_pid=$started
killed=0
if net_wait_racing host "$host_pid"; then
  sleep 4
  kill -KILL "$host_pid" 2>/dev/null && killed=1
fi
wait "$host_pid" 2>/dev/null
[ "$killed" -eq 1 ] || { say "the host never raced, so it was not killed"; show host; }
codes=()
for run in join1 join2; do
  code=0
  pid_var=${run}_pid
  wait "${!pid_var}" || code=$?
  [ "$code" -eq 0 ] || { say "$run: exit code $code"; show "$run"; }
done
[ "$failed" -eq 0 ] || exit "$failed"

# Both joiners: which player each is, the frame the host was voted out at,
# the frame player 1 took the shared records over from.
for run in join1 join2; do
  grep -q 'network race decided: 3 players, .* seed 7' "$home/$run.out" ||
    say "$run did not take the host's race: $(grep 'network race' "$home/$run.out")"
done
drop1=$(sed -n 's/^network race: player 0 voted out at frame \([0-9]*\).*/\1/p' "$home/join1.out")
drop2=$(sed -n 's/^network race: player 0 voted out at frame \([0-9]*\).*/\1/p' "$home/join2.out")
[ -n "$drop1" ] && [ "$drop1" = "$drop2" ] || say "the host was voted out at frames '$drop1' and '$drop2'"
owner='^network race: player 1 drives the shared cars and sends the rules from frame '
for run in join1 join2; do
  grep -q "$owner$drop1\$" "$home/$run.out" ||
    say "$run: player 1 did not take over from frame $drop1: $(grep 'network race: player' "$home/$run.out")"
  grep -q 'differs from ours' "$home/$run.out" && say "$run: a lockstep checksum differed"
  grep -q "cars finished" "$home/$run.out" || say "$run's race did not end with its cars finished"
done
[ "$failed" -eq 0 ] || { show join1; show join2; exit "$failed"; }

# The same frames were handed to both servers from the first to the last
# both ran, far past the drop.
frames1=$(net_results join1 net-join1.log.frames)
frames2=$(net_results join2 net-join2.log.frames)
[ -n "$frames1" ] && [ -n "$frames2" ] || { say "no frame log"; exit 1; }
n1=$(wc -l <"$frames1")
n2=$(wc -l <"$frames2")
common=$((n1 < n2 ? n1 : n2))
[ "$common" -ge $((drop1 + 100)) ] || say "only $common frames ran on both, the drop at frame $drop1"
# The joiner that closes its race first leaves the match: the other votes
# it out then, not before.
for run in join1 join2; do
  sed -n 's/^network race: player [12] voted out at frame \([0-9]*\).*/\1/p' "$home/$run.out" | while read -r frame; do
    [ "$frame" -ge $((common - 30)) ] || echo "$run voted the other joiner out at frame $frame of $common"
  done
done | grep . && failed=1
if ! cmp -s <(head -n "$common" "$frames1") <(head -n "$common" "$frames2"); then
  say "the joiners' servers were handed different frames; the first:"
  diff <(head -n "$common" "$frames1") <(head -n "$common" "$frames2") | head -n 4
fi

# The same race on both: the run's figures and every car's line, places,
# states, laps, lap times, finish times and ticks, resets and wrecks (the
# lost host's car, driven from player 1's client after the drop, among
# them), as each took them from its server at the tick the race closed. Only
# each machine's own figures are left out: its wall clock and its client's
# ticks, which ran ahead of its server by a margin of the machine's own.
results1=$(net_results join1 net-join1.xml)
results2=$(net_results join2 net-join2.xml)
[ -n "$results1" ] && [ -n "$results2" ] || { say "no results file"; exit 1; }
python3 - "$results1" "$cars" <<'PY' || failed=1
import sys
sys.path.insert(0, "tests/game/race")
from testrun_results import read_cars
cars = read_cars(sys.argv[1])
if len(cars) != int(sys.argv[2]):
    sys.exit("results of %d cars, not %s" % (len(cars), sys.argv[2]))
print("the joiners' results: %s" % ", ".join(
    "%s %s, place %s, %s ms" % (c.get("Name"), c.get("Status"), c.get("Place"), c.get("FinishTimeMs")) for c in cars))
PY
results_agree "$results1" "$results2" || say "the joiners' results differ"
echo "the host was voted out at frame $drop1; both joiners ran $common frames alike"
exit "$failed"
