#!/usr/bin/env bash
# TestRunNetwork.sh <derby> <udp_relay> <repository root> [ticks] [cars]: two
# copies of the program race each other on loopback. The host opens the
# session, the joiner reaches it through the lossy relay (5 % loss, 50 +- 20
# ms); the host decides the race (the two machines' players and AI drivers,
# [cars] in all (4), 1 lap, the host's seed) and both run it through the
# lockstep protocol for [ticks] racing ticks (0, the default: to the finish),
# rendering off:
#   - both exit 0, write the same results, every car's line and the run's
#     figures (but for the wall-clock ones and the client's own ticks: its
#     first tick and its tick hashes), and the same frame log, frame for
#     frame, and each saves its profile in a user folder of its own;
#   - the host's journal (every machine's frames as its server was handed
#     them, and its application's pace) replayed in one process with no
#     network, in fast time, meets every one of the host's tick hashes;
#   - a joiner killed mid-race is voted out: the host prints so and still
#     runs its race to the end with exit code 0.
# It prints each copy's speed (race seconds a second of its processor time)
# and the bytes a second each sent, with IP and UDP, as the relay counted
# them ("network race figures: ...").
set -u
derby=$1
relay=$2
cd "$3"
ticks=${4:-0}
cars=${5:-4}
source "$(dirname "${BASH_SOURCE[0]}")/testrun_common.sh"
scratch_home
session=$((4000 + RANDOM))

# write <name> <network property>...: a test-run file of the race.
write() {
  local name=$1
  shift
  write_testrun "$home/$name.xml" "$(prop AIPlayers INT "$cars")" "$(prop Laps INT 1)" "$(prop Seed INT 7)" \
    "$(prop RunMode INT 1)" "$(prop ResultsFile POOLSTRING "net-$name.xml")" \
    "$(prop HashLogFile POOLSTRING "net-$name.log")" "$(prop WallLimitSeconds FLOAT 300)" \
    "$(prop TickLimit INT "$ticks")" "$(prop NetSession INT "$session")" "$(prop NetWaitSeconds FLOAT 60)" "$@"
}
# start <name> [timed]: runs that file's race in the background in a user
# folder of its own; its process id in $started. Timed: the shell's
# processor-time line ("cpu <user> <system> <real>") goes to <name>.time.
start() {
  mkdir -p "$home/user-$1"
  if [ "${2:-}" = timed ]; then
    (
      TIMEFORMAT='cpu %U %S %R'
      time XDG_DATA_HOME="$home/user-$1" "$derby" -testrun "$home/$1.xml" >"$home/$1.out" 2>&1
    ) 2>"$home/$1.time" &
  else
    XDG_DATA_HOME="$home/user-$1" "$derby" -testrun "$home/$1.xml" >"$home/$1.out" 2>&1 &
  fi
  started=$!
  pids+=("$started")
}
# finish <name> <pid>: waits for it; its exit code in $code.
finish() {
  code=0
  wait "$2" || code=$?
}
# kept <name>: the results without their wall-clock lines.
kept() {
  local results
  results=$(resultsfile "$1")
  [ -n "$results" ] || { say "$1: no results file"; return; }
  results_kept "$results" "$home/$1.kept"
}
resultsfile() { find "$home/user-$1" -name "net-$1.xml" | head -n 1; }
hashlog() { find "$home/user-$1" -name "net-$1.log" | head -n 1; }

# ------------------------------------------------ host and joiner through the relay
port=$(free_port)
start_relay "$home/relay.out" "$relay" "$port" 50 50 20 11 600 ||
  { say "the relay did not start: $(cat "$home/relay.out")"; exit 1; }
front=$relay_fronts
write host "$(prop NetHostPort INT "$port")" "$(prop NetPlayers INT 2)" "$(prop JournalFile POOLSTRING net.journal)"
# The joiner's own file asks for another race: the host's decides.
write join "$(prop NetJoin POOLSTRING "127.0.0.1:$front")"
sed -i 's/<Value>7</<Value>99</' "$home/join.xml"
start host timed
host_pid=$started
start join timed
join_pid=$started
finish host "$host_pid"
host_code=$code
finish join "$join_pid"
join_code=$code
kill "$relay_pid" 2>/dev/null
wait "$relay_pid" 2>/dev/null
[ "$host_code" -eq 0 ] || { say "the host's race: exit code $host_code"; show host; }
[ "$join_code" -eq 0 ] || { say "the joiner's race: exit code $join_code"; show join; }
grep -q 'network race decided: 2 players, .* seed 7' "$home/join.out" ||
  say "the joiner did not take the host's race: $(grep 'network race' "$home/join.out")"
dropped=$(relay_dropped "$home/relay.out")
[ "${dropped:-0}" -gt 0 ] || say "the relay lost nothing: $(tail -n 1 "$home/relay.out")"
grep -h 'differs from ours' "$home/host.out" "$home/join.out" | head -n 3 | while read -r line; do
  echo "a lockstep checksum differed: $line"
done
grep -q 'differs from ours' "$home/host.out" "$home/join.out" && say "the machines took different inputs"
if [ "$failed" -eq 0 ]; then
  kept host
  kept join
  hostframes=$(find "$home/user-host" -name "net-host.log.frames" | head -n 1)
  joinframes=$(find "$home/user-join" -name "net-join.log.frames" | head -n 1)
  [ -n "$hostframes" ] && [ -n "$joinframes" ] || say "no frame log"
  if [ "$failed" -eq 0 ]; then
    grep -q '<Value>' "$home/host.kept" || say "the host's results are empty"
    # Both took their results from their servers at the tick the race
    # closed (cut at a tick limit, each client stops at a tick of its own).
    if [ "$ticks" -eq 0 ]; then
      if results_agree "$(resultsfile host)" "$(resultsfile join)"; then
        echo "both machines' results agree: $(results_value "$(resultsfile host)" Outcome)"
      else
        say "the machines' results differ"
      fi
    fi
    for run in host join; do
      grep -q "stopped at the tick limit\|cars finished" "$home/$run.out" || say "the $run's race did not end"
    done
    lines=$(wc -l <"$(hashlog host)")
    [ "$ticks" -eq 0 ] || [ "$lines" -eq "$ticks" ] || say "the host's hash log has $lines ticks, not $ticks"
    # Both servers were handed the same frames, input for input, and held
    # the same race state as each began (the one that stopped later ran a
    # few more).
    frames_agree "$hostframes" "$joinframes"
    common=$common_frames
    [ "$ticks" -eq 0 ] || [ "$common" -ge $((ticks / 5 - 30)) ] || say "only $common frames ran on both machines"
    # The clients' ticks: how long they agree (each client runs ahead of
    # the frames its server was handed, and sees the server's answers as
    # they come).
    same=$(paste -d '\n' <(cut -d ' ' -f 2 "$(hashlog host)") <(cut -d ' ' -f 2 "$(hashlog join)") |
      awk 'NR % 2 == 1 { a = $0; next } { if (a != $0) { print NR / 2 - 1; exit } } END { }')
    echo "the clients' tick hashes agree for ${same:-all $lines} ticks"
  fi
  # The host's journal in one process, no network, in fast time: the
  # host's every tick hash again.
  grep "race journal of" "$home/host.out" || say "the host wrote no journal"
  replay_journal net.journal net-replay.xml "$(prop AIPlayers INT "$cars")" "$(prop Laps INT 1)" \
    "$(prop WallLimitSeconds FLOAT 300)" "$(prop TickLimit INT "$ticks")"
fi

# ------------------------------------------------ a joiner killed mid-race
port=$(free_port)
write host2 "$(prop NetHostPort INT "$port")" "$(prop NetPlayers INT 2)"
write join2 "$(prop NetJoin POOLSTRING "127.0.0.1:$port")"
start host2
host_pid=$started
start join2
join_pid=$started
# Killed a few simulated seconds into the race.
killed=0
if net_wait_racing join2 "$join_pid"; then
  sleep 4
  kill -KILL "$join_pid" 2>/dev/null && killed=1
fi
finish join2 "$join_pid"
[ "$killed" -eq 1 ] || { say "the joiner never raced, so it was not killed"; show join2; }
finish host2 "$host_pid"
[ "$code" -eq 0 ] || { say "the host, left alone: exit code $code"; show host2; }
grep -q 'network race: player 1 voted out' "$home/host2.out" ||
  { say "the killed joiner was not voted out"; show host2; }
exit "$failed"
