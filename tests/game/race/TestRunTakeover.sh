#!/usr/bin/env bash
# TestRunTakeover.sh <derby> <repository root> [cars]: three copies of the
# program race each other on loopback (3 players and AI drivers, [cars] in
# all (4), 1 lap); the host is killed a few seconds into the race:
#   - both joiners vote it out at the same lockstep frame, and from that
#     frame the lowest of them (player 1) drives the AI drivers' cars and the
#     lost host's car and sends the rules, as both say;
#   - both finish the race with exit code 0, write the same cars' places
#     and states and the same frame log (the inputs each frame's server was
#     handed), from the first frame to the last both ran.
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

# The same race on both: every car's place, state and laps (the lost host's
# car, driven from player 1's client after the drop, among them). Its times
# are left out: each machine reads them off its server when its own client
# sees the car finish, and the server runs behind the client by a margin of
# the machine's own. So are its mishaps (resets, respawns, wrecks): each
# client counts those of its own simulation of every car, while the servers'
# states are compared frame by frame above.
results1=$(net_results join1 net-join1.xml)
results2=$(net_results join2 net-join2.xml)
[ -n "$results1" ] && [ -n "$results2" ] || { say "no results file"; exit 1; }
python3 - "$results1" "$results2" "$cars" <<'PY' || failed=1
import sys
sys.path.insert(0, "tests/game/race")
from testrun_results import read_cars
first, second = read_cars(sys.argv[1]), read_cars(sys.argv[2])
cars = int(sys.argv[3])
if len(first) != cars or len(second) != cars:
    sys.exit("results of %d and %d cars, not %d" % (len(first), len(second), cars))
kept = ("table", "Name", "Place", "Status", "Laps")
first = sorted(({k: car.get(k) for k in kept} for car in first), key=lambda car: car["table"])
second = sorted(({k: car.get(k) for k in kept} for car in second), key=lambda car: car["table"])
for a, b in zip(first, second):
    if a != b:
        keys = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
        sys.exit("%s differs: %s" % (a.get("table"), ", ".join("%s %s/%s" % (k, a.get(k), b.get(k)) for k in keys)))
print("the joiners' results agree for %d cars: %s" % (cars, ", ".join(
    "%s %s, place %s" % (c.get("Name"), c.get("Status"), c.get("Place")) for c in first)))
PY
echo "the host was voted out at frame $drop1; both joiners ran $common frames alike"
exit "$failed"
