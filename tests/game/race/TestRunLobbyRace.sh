#!/usr/bin/env bash
# TestRunLobbyRace.sh <derby> <udp_relay> <repository root> [loss permille]
# [delay ms] [jitter ms]: three copies of
# the program race each other after meeting in a LAN lobby on loopback. The
# host ("-host <port>") creates the lobby; each joiner finds it with the
# server browser's search and joins ("-join"), through a lossy relay of its
# own (by default 5 % loss, 50 +- 20 ms) that stands in for the host's machine at
# another loopback address (127.0.0.2, 127.0.0.3) on the host's discovery
# and game ports: the joiner takes the host's address from where the
# discovery reply came, so its session goes through the relay too. The
# joiners' own mesh cannot meet directly across the relays: their traffic
# goes through the host, and so through both relays. One lap, one AI car
# per player (6 cars), rendering off, paced by the lockstep (`NetFastTime`;
# TESTRUN_FAST=0 runs at the wall clock's pace, which three copies and two
# relays sharing two processors cannot all keep):
#   - all three exit 0, agree on the race (3 players, the host's seed, the
#     same cars in their results), their servers were handed the same
#     frames, frame for frame (the frame logs), and each saves its profile;
#   - again with one joiner killed mid-race: it is voted out, the other two
#     finish with agreeing frames.
set -u
derby=$1
relay=$2
cd "$3"
loss=${4:-50}
delay=${5:-50}
jitter=${6:-20}
source "$(dirname "${BASH_SOURCE[0]}")/testrun_common.sh"
scratch_home

write_testrun "$home/race.xml" "$(prop AIPlayers INT 6)" "$(prop Laps INT 1)" "$(prop Seed INT 7)" \
  "$(prop RunMode INT 1)" "$(prop ResultsFile POOLSTRING "lobby.xml")" "$(prop HashLogFile POOLSTRING "lobby.log")" \
  "$(prop WallLimitSeconds FLOAT 300)" "$(prop NetPlayers INT 3)" "$(prop NetWaitSeconds FLOAT 60)" \
  "$(prop NetFastTime INT "${TESTRUN_FAST:-1}")"
player_of() { lobby_started_line "$1" | sed -n "s/.*this machine's is player \([0-9]*\).*/\1/p"; }
seed_of() { lobby_started_line "$1" | sed -n 's/.*seed \([0-9]*\).*/\1/p'; }
found() { find "$home/user-$1" -name "$2" | head -n 1; }

# meet <tag>: the host and its two joiners, each joiner behind its relay;
# the copies' names in $host, $join1, $join2, their process ids in
# $host_pid, $join1_pid, $join2_pid.
meet() {
  local tag=$1 port game k
  host=host$tag join1=join$tag-1 join2=join$tag-2
  port=$(free_port)
  lobby_start "$host" -host "$port"
  host_pid=$started
  for _ in $(seq 300); do
    grep -qs "game on port [0-9]" "$home/$host.out" && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  game=$(sed -n 's/.*game on port \([0-9]*\).*/\1/p' "$home/$host.out" 2>/dev/null | head -n 1)
  [ -n "$game" ] || { say "$host: no lobby"; show "$host"; return 1; }
  relay_pids=()
  for k in 1 2; do
    if ! start_relay "$home/relay$tag-$k.out" "$relay" -at "127.0.0.$((k + 1))" "$port,$game" "$loss" "$delay" "$jitter" $((10 + k)) 600; then
      say "relay $k did not start: $(cat "$home/relay$tag-$k.out")"
      return 1
    fi
    relay_pids+=("$relay_pid")
  done
  lobby_start "$join1" -join "127.0.0.2:$port"
  join1_pid=$started
  lobby_start "$join2" -join "127.0.0.3:$port"
  join2_pid=$started
}
stop_relays() {
  local pid
  for pid in "${relay_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${relay_pids[@]}"; do wait "$pid" 2>/dev/null; done
}
# agree <host> <joiner>...: the machines took the same race, and those that
# ran it to the end wrote the same results and were handed the same frames.
agree() {
  local host=$1 name results frames
  shift
  for name in "$host" "$@"; do
    grep -m 1 'differs from ours' "$home/$name.out" && say "$name: a lockstep checksum differed"
  done
  results=$(found "$host" lobby.xml)
  frames=$(found "$host" lobby.log.frames)
  [ -n "$results" ] && [ -n "$frames" ] || { say "$host: no results or frame log"; return; }
  results_kept "$results" "$home/$host.kept"
  grep -q '<Value>' "$home/$host.kept" || say "$host: the results are empty"
  for name in "$host" "$@"; do
    grep -q "cars\? finished" "$home/$name.out" || say "$name: the race did not end"
    [ "$(seed_of "$name")" = "$(seed_of "$host")" ] || say "$name: another seed: $(lobby_started_line "$name")"
    [ -n "$(find "$home/user-$name" -name autosave.bin | head -n 1)" ] || say "$name: no profile saved"
  done
  for name in "$@"; do
    results=$(found "$name" lobby.xml)
    [ -n "$results" ] || { say "$name: no results file"; continue; }
    results_kept "$results" "$home/$name.kept"
    # The race each machine ran: its seed and its cars. (Each machine's run
    # ends when its own car finishes, so the standings it wrote are those of
    # that moment, and the clients' own tick hashes part after the first
    # ticks, as in the two-copy race: what must agree is the servers'.)
    for key in Seed Cars; do
      [ "$(results_value "$home/$host.kept" "$key")" = "$(results_value "$home/$name.kept" "$key")" ] ||
        say "$host and $name: another $key in the results"
    done
    frames_agree "$frames" "$(found "$name" lobby.log.frames)" "$host and $name"
    [ "$common_frames" -gt 100 ] || say "$host and $name: only $common_frames frames ran on both"
  done
}

# ------------------------------------------------ three machines to the finish
if meet a; then
  code=0
  wait "$host_pid" || code=$?
  [ "$code" -eq 0 ] || { say "$host: exit code $code"; show "$host"; }
  for pid_name in "$join1_pid:$join1" "$join2_pid:$join2"; do
    code=0
    wait "${pid_name%%:*}" || code=$?
    [ "$code" -eq 0 ] || { say "${pid_name#*:}: exit code $code"; show "${pid_name#*:}"; }
  done
  stop_relays
  for k in 1 2; do
    [ "$loss" -eq 0 ] || [ "$(relay_dropped "$home/relaya-$k.out")" -gt 0 ] 2>/dev/null ||
      say "relay $k lost nothing: $(tail -n 1 "$home/relaya-$k.out")"
  done
  players=$(for name in "$host" "$join1" "$join2"; do player_of "$name"; done | sort | tr '\n' ' ')
  [ "$players" = "0 1 2 " ] || say "the machines' players: $players(not 0 1 2)"
  grep -q "3 players" <<<"$(lobby_started_line "$host")" || say "$host: $(lobby_started_line "$host")"
  grep -q 'joining the lobby "LAN race"' "$home/$join1.out" || say "$join1 named no lobby"
  agree "$host" "$join1" "$join2"
  # All three ran to the finish: their whole results agree (each machine's
  # own timing aside), as their servers decided them.
  results_agree "$(found "$host" lobby.xml)" "$(found "$join1" lobby.xml)" "$(found "$join2" lobby.xml)" ||
    say "the three machines' results differ"
fi

# ------------------------------------------------ a joiner killed mid-race
if meet b; then
  killed=0
  if net_wait_racing "$join2" "$join2_pid"; then
    sleep 4
    kill -KILL "$join2_pid" 2>/dev/null && killed=1
  fi
  wait "$join2_pid" 2>/dev/null
  [ "$killed" -eq 1 ] || { say "$join2 never raced, so it was not killed"; show "$join2"; }
  for pid_name in "$host_pid:$host" "$join1_pid:$join1"; do
    code=0
    wait "${pid_name%%:*}" || code=$?
    [ "$code" -eq 0 ] || { say "${pid_name#*:}, left with one other: exit code $code"; show "${pid_name#*:}"; }
  done
  stop_relays
  gone=$(player_of "$join2")
  grep -q "network race: player $gone voted out" "$home/$host.out" ||
    { say "the killed joiner (player $gone) was not voted out"; show "$host"; }
  agree "$host" "$join1"
fi
[ "$failed" = 0 ] && echo "lobby race: three machines raced through the relays and agreed"
exit "$failed"
