#!/usr/bin/env bash
# TestRunLobby.sh <derby> <repository root>: two copies of the program meet
# in a LAN lobby on loopback. The host ("-host <port>") creates the lobby
# through its matchmaking; the joiner ("-join 127.0.0.1:<port>") finds it with
# the server browser's search and joins; the lobby's starter starts the game:
#   - both print the race's start with the same seed and two players, the
#     host's player 0 and the joiner's player 1;
#   - both then load the race (its results are not compared: the race itself
#     runs over the lockstep transport, which is checked elsewhere);
#   - both talk in the lobby's voice chat with a generated voice, and each
#     tells that the other's voice reached it;
#   - a joiner with nothing to find gives up with a clear error.
set -u
derby=$1
cd "$2"
source "$(dirname "${BASH_SOURCE[0]}")/testrun_common.sh"
scratch_home
failed=0

write_testrun "$home/race.xml" "$(prop AIPlayers INT 3)" "$(prop Laps INT 1)" "$(prop Seed INT 7)" \
  "$(prop RunMode INT 1)" "$(prop ResultsFile POOLSTRING "lobby.xml")" "$(prop WallLimitSeconds FLOAT 120)" \
  "$(prop TickLimit INT 200)" "$(prop NetPlayers INT 2)" "$(prop NetWaitSeconds FLOAT 40)" "$(prop NetVoice INT 1)"

port=$(free_port)
lobby_start host -host "$port"
host_pid=$started
sleep 1
lobby_start join -join "127.0.0.1:$port"
join_pid=$started
# Both reach the race's start (then the race loads and runs its ticks).
for _ in $(seq 600); do
  [ -n "$(lobby_started_line host)" ] && [ -n "$(lobby_started_line join)" ] && break
  kill -0 "$host_pid" 2>/dev/null || kill -0 "$join_pid" 2>/dev/null || break
  sleep 0.1
done
host_line=$(lobby_started_line host)
join_line=$(lobby_started_line join)
if [ -z "$host_line" ] || [ -z "$join_line" ]; then
  say "the lobby's race did not start on both machines"
  show host
  show join
  exit 1
fi
seed_of() { sed -n 's/.*seed \([0-9]*\).*/\1/p' <<<"$1"; }
if [ "$(seed_of "$host_line")" != "$(seed_of "$join_line")" ]; then
  say "the machines' seeds differ: $host_line / $join_line"
  failed=1
fi
grep -q "2 players, this machine's is player 0" <<<"$host_line" || { say "host: $host_line"; failed=1; }
grep -q "2 players, this machine's is player 1" <<<"$join_line" || { say "joiner: $join_line"; failed=1; }
grep -q "joining the lobby \"LAN race\"" "$home/join.out" || { say "the joiner named no lobby"; failed=1; }
# Each hears the other: the voice packets of one copy are stored in the
# other, under the other's peer.
heard() { grep -m 1 "the lobby's voice from peer" "$home/$1.out"; }
for _ in $(seq 300); do
  [ -n "$(heard host)" ] && [ -n "$(heard join)" ] && break
  kill -0 "$host_pid" 2>/dev/null && kill -0 "$join_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$(heard host)" ] || [ -z "$(heard join)" ]; then
  say "the lobby's voice did not reach both machines"
  show host
  show join
  failed=1
fi
for pid in "$host_pid" "$join_pid"; do kill "$pid" 2>/dev/null; done
wait 2>/dev/null
pids=()

# A joiner with no lobby to find gives up after its wait, with the reason.
lonely=$(free_port)
write_testrun "$home/lonely.xml" "$(prop AIPlayers INT 2)" "$(prop RunMode INT 1)" "$(prop NetWaitSeconds FLOAT 4)"
mkdir -p "$home/user-lonely"
code=0
XDG_DATA_HOME="$home/user-lonely" "$derby" -testrun "$home/lonely.xml" -join "127.0.0.1:$lonely" \
  >"$home/lonely.out" 2>&1 || code=$?
if [ "$code" = 0 ] || ! grep -q "no lobby's race started within 4 s" "$home/lonely.out"; then
  say "a joiner with nothing to find: exit $code"
  show lonely
  failed=1
fi
# Bad values are refused before anything starts.
code=0
"$derby" -testrun "$home/lonely.xml" -join "nowhere" >"$home/bad.out" 2>&1 || code=$?
if [ "$code" != 2 ] || ! grep -q -- "-join wants an IPv4 address" "$home/bad.out"; then
  say "-join nowhere: exit $code"
  show bad
  failed=1
fi
[ "$failed" = 0 ] && echo "lobby race: both machines started the same race"
exit "$failed"
