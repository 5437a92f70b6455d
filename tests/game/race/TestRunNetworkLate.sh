#!/usr/bin/env bash
# TestRunNetworkLate.sh <derby> <repository root> [<udp_relay> <loss
# permille> <delay ms> <jitter ms>]: a machine joins a network race under
# way. The host keeps a seat past its two
# players (NetSeats); the second copy joins it and both start the race (1
# lap, 3 cars: the players', the seat's driven by the host until it is
# taken); a few simulated seconds in, a third copy joins, takes the seat,
# runs the frames it missed from the host's catch-up and races on from its
# join frame, all over loopback; with <udp_relay>, every pair of machines
# talks through a lossy relay of its own (each machine told to reach the
# others at their relays' fronts: "NetPort", "NetRoutes"):
#   - all three exit 0, the late machine is not voted out and no lockstep
#     checksum differs;
#   - the late machine says it ran the missed frames and raced from there;
#   - the three write the same results, and their frame logs agree frame for
#     frame, the late machine's from the race's first frame on (the frames
#     it ran from the catch-up among them).
# Each copy's processor time is printed.
set -u
derby=$1
relay=${3:-}
cd "$2"
source "$(dirname "${BASH_SOURCE[0]}")/testrun_common.sh"
scratch_home
session=$((4000 + RANDOM))

# write <name> <network property>...: a test-run file of the race.
write() {
  local name=$1
  shift
  write_testrun "$home/$name.xml" "$(prop AIPlayers INT 3)" "$(prop Laps INT 1)" "$(prop Seed INT 7)" \
    "$(prop RunMode INT 1)" "$(prop ResultsFile POOLSTRING "net-$name.xml")" \
    "$(prop HashLogFile POOLSTRING "net-$name.log")" "$(prop WallLimitSeconds FLOAT 150)" \
    "$(prop NetSession INT "$session")" "$(prop NetWaitSeconds FLOAT 60)" \
    "$(prop NetTrace INT "${NET_TRACE:-0}")" "$@"
}
# start <name>: that file's race in the background in a user folder of its
# own, the shell's processor-time line ("cpu <user> <system> <real>") in
# <name>.time; its process id in $started.
start() {
  mkdir -p "$home/user-$1"
  (
    TIMEFORMAT='cpu %U %S %R'
    time XDG_DATA_HOME="$home/user-$1" "$derby" -testrun "$home/$1.xml" >"$home/$1.out" 2>&1
  ) 2>"$home/$1.time" &
  started=$!
  pids+=("$started")
}
resultsfile() { find "$home/user-$1" -name "net-$1.xml" | head -n 1; }
framelog() { find "$home/user-$1" -name "net-$1.log.frames" | head -n 1; }

port=$(free_port)
if [ -z "$relay" ]; then
  write host "$(prop NetHostPort INT "$port")" "$(prop NetPlayers INT 2)" "$(prop NetSeats INT 1)"
  write join "$(prop NetJoin POOLSTRING "127.0.0.1:$port")"
  write late "$(prop NetJoin POOLSTRING "127.0.0.1:$port")"
else
  join_port=$(free_port)
  late_port=$(free_port)
  # pair <name> <port A> <port B> <seed>: a relay between the two machines;
  # its fronts (where B sends, where A sends) in $relay_fronts.
  pair() {
    start_relay "$home/relay-$1.out" "$relay" -pair "$3" "$2" "$4" "$5" "$6" "$7" 600 ||
      { say "the relay $1 did not start"; exit 1; }
  }
  pair host-join "$port" "$join_port" "$4" "$5" "$6" 11
  read -r join_to_host host_to_join <<<"$relay_fronts"
  pair host-late "$port" "$late_port" "$4" "$5" "$6" 12
  read -r late_to_host host_to_late <<<"$relay_fronts"
  pair join-late "$join_port" "$late_port" "$4" "$5" "$6" 13
  read -r late_to_join join_to_late <<<"$relay_fronts"
  # A machine is named by its own port or by where the host sees it from.
  write host "$(prop NetHostPort INT "$port")" "$(prop NetPlayers INT 2)" "$(prop NetSeats INT 1)" \
    "$(prop NetRoutes POOLSTRING "$join_port=$host_to_join,$late_port=$host_to_late")"
  write join "$(prop NetJoin POOLSTRING "127.0.0.1:$join_to_host")" "$(prop NetPort INT "$join_port")" \
    "$(prop NetRoutes POOLSTRING "$port=$join_to_host,$late_port=$join_to_late,$host_to_late=$join_to_late")"
  write late "$(prop NetJoin POOLSTRING "127.0.0.1:$late_to_host")" "$(prop NetPort INT "$late_port")" \
    "$(prop NetRoutes POOLSTRING "$port=$late_to_host,$join_port=$late_to_join,$host_to_join=$late_to_join")"
fi
start host
host_pid=$started
start join
join_pid=$started
# The third comes a few simulated seconds into the race.
late_pid=
if net_wait_racing join "$join_pid"; then
  sleep 3
  start late
  late_pid=$started
else
  say "the race never got under way"
  show host
  show join
fi
codes=()
for pid in "$host_pid" "$join_pid" $late_pid; do
  code=0
  wait "$pid" || code=$?
  codes+=("$code")
done
[ -n "$late_pid" ] || exit 1
names=(host join late)
for i in 0 1 2; do
  [ "${codes[$i]}" -eq 0 ] || { say "the ${names[$i]}'s race: exit code ${codes[$i]}"; show "${names[$i]}"; }
  echo "${names[$i]}: $(cat "$home/${names[$i]}.time")"
done
grep -q 'takes seat 2 of the running race' "$home/host.out" || say "the late machine took no seat"
grep -q 'races from there' "$home/late.out" ||
  { say "the late machine did not race from its join frame"; show late; }
# (A copy that stops after the finish may be voted out by one still closing.)
unexpected='player 2 voted out\|differs from ours\|came broken\|cannot catch up\|missed frames end'
grep -h "$unexpected" "$home/host.out" "$home/join.out" "$home/late.out" | head -n 5 |
  while read -r line; do echo "unexpected: $line"; done
grep -q "$unexpected" "$home/host.out" "$home/join.out" "$home/late.out" &&
  say "the machines did not race on together"
if [ "$failed" -eq 0 ]; then
  grep -h 'joins at frame\|stream restarts\|races from there' "$home/host.out" "$home/join.out" "$home/late.out"
  for run in host join late; do
    [ -n "$(resultsfile $run)" ] || say "the $run wrote no results"
    [ -n "$(framelog $run)" ] || say "the $run wrote no frame log"
  done
fi
if [ "$failed" -eq 0 ]; then
  if results_agree "$(resultsfile host)" "$(resultsfile join)" "$(resultsfile late)"; then
    echo "the three machines' results agree: $(results_value "$(resultsfile host)" Outcome)"
  else
    say "the machines' results differ"
  fi
  join_frame=$(sed -n 's/.*player 2 joins at frame \([0-9]*\).*/\1/p' "$home/host.out" | head -n 1)
  for run in join late; do
    frames_agree "$(framelog host)" "$(framelog $run)" "the host's and the $run's"
    [ "$common_frames" -gt "$((${join_frame:-0} + 200))" ] ||
      say "the host and the $run ran only $common_frames frames in common (the join frame: ${join_frame:-none})"
  done
fi
exit "$failed"
