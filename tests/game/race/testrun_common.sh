# testrun_common.sh: sourced by the test-run scripts. Gives:
#   failed / say <text>: a failure is printed and remembered, the script
#     goes on to check the rest and exits with $failed;
#   write_testrun <file> <property>...: a test-run file whose "TestRun"
#     table holds the given properties;
#   prop <name> <INT|FLOAT|BOOL|POOLSTRING> <value>: one property's line;
#   scratch_home: the script's scratch folder and its processes' cleanup
#     (TESTRUN_KEEP=1 keeps the folder);
#   free_port: a loopback UDP port nobody holds now, from below the range
#     the system hands out for port 0: a port taken from that range and let
#     go may be handed to any new socket (the program's own) before the
#     program binds it.
failed=0
# scratch_home: a folder of the script's own in $home and the list $pids of
#   the processes it starts; at exit both go (the processes killed, the
#   folder removed). The program runs headless.
scratch_home() {
  home=$(mktemp -d)
  pids=()
  trap scratch_cleanup EXIT
  export SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0
}
scratch_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  # TESTRUN_KEEP=1 leaves the folder (outputs, frame logs) for a look.
  if [ -n "${TESTRUN_KEEP:-}" ]; then echo "kept $home"; else rm -rf "$home"; fi
}
# lobby_start <name> <argument>...: runs race.xml in $home with those
#   arguments (-host or -join) in the background in a user folder of its
#   own, its output in <name>.out; its process id in $started.
lobby_start() {
  local name=$1
  shift
  mkdir -p "$home/user-$name"
  XDG_DATA_HOME="$home/user-$name" "$derby" -testrun "$home/race.xml" "$@" >"$home/$name.out" 2>&1 &
  started=$!
  pids+=("$started")
}
# lobby_started_line <name>: the copy's line that its lobby's race started.
lobby_started_line() { grep -m 1 "the lobby's race started" "$home/$1.out"; }
# show <name>: the last lines of a copy's output, <name>.out in $home, and
#   the sanitizers' reports in it whole (they end with a SUMMARY line).
show() {
  echo "--- $1:"
  tail -n 25 "$home/$1.out"
  sed -n '/^WARNING: ThreadSanitizer\|^==[0-9]*==ERROR: /,/^SUMMARY: /p' "$home/$1.out" | head -n 400
}
say() {
  echo "$1"
  failed=1
}
prop() {
  printf '<Property name="%s" type="PROPERTY_%s"><Value>%s</Value></Property>' "$1" "$2" "$3"
}
write_testrun() {
  local file=$1
  shift
  {
    echo '<?xml version="1.0"?>'
    echo '<PropertyDatabase name="TestRun.xml" version="1.0">'
    echo '  <PropertyTable path="TestRun">'
    local line
    for line in "$@"; do
      [ -n "$line" ] && echo "    $line"
    done
    echo '  </PropertyTable>'
    echo '</PropertyDatabase>'
  } >"$file"
}
free_port() {
  python3 -c '
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    port = random.randrange(20000, max(20001, low))
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
'
}
# results_kept <results file> <out>: the results without their wall-clock
#   lines (the figures that differ between machines racing the same race).
results_kept() {
  awk '/name="(WallSeconds|Ratio|RaceSeconds|RaceRatio)"/ { skip = 1 } !skip { print } /<\/Property>/ { skip = 0 }' \
    "$1" >"$2"
}
# replay_journal <journal> <results file> <property>...: the host's journal
#   (in $home/user-host) replayed in one process in fast time with the
#   given properties must meet every tick hash the host's run had.
replay_journal() {
  local journal=$1 results=$2 code=0
  shift 2
  write_testrun "$home/replay.xml" "$@" "$(prop Seed INT 7)" "$(prop RunMode INT 1)" "$(prop FastTime BOOL 1)" \
    "$(prop ResultsFile POOLSTRING "$results")" "$(prop ReplayJournal POOLSTRING "$journal")"
  XDG_DATA_HOME="$home/user-host" "$derby" -testrun "$home/replay.xml" >"$home/replay.out" 2>&1 || code=$?
  [ "$code" -eq 0 ] || { say "the replay: exit code $code"; show replay; }
  grep -q "replay of $journal: [0-9]* frames replayed, all [0-9]* tick hashes match" "$home/replay.out" ||
    say "the replay did not meet the host's tick hashes: $(grep 'replay of' "$home/replay.out")"
  grep "replay of" "$home/replay.out"
}
# results_agree <results file> <results file>...: every file holds the
#   first one's results (the run's figures and every car's line, but for
#   each machine's own: its wall clock, its client's first tick and tick
#   hashes, its part timing); the differences are printed.
results_agree() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/testrun_results.py" agree "$@"
}
# results_value <results file> <property>: the first value of that
#   property in a results file.
results_value() {
  awk -v name="name=\"$2\"" 'index($0, name) { found = 1 } found && /<Value>/ { sub(/.*<Value>/, ""); sub(/<\/Value>.*/, ""); print; exit }' "$1"
}
# frames_agree <frame log> <frame log> [what]: the two machines' servers
#   were handed the same frames, input for input, and held the same race
#   state as each began, as far as both ran (the one that stopped later ran
#   a few more); prints the count of frames
#   compared in $common_frames.
frames_agree() {
  local a=$1 b=$2 what=${3:-the two machines}
  common_frames=$(($(wc -l <"$a") < $(wc -l <"$b") ? $(wc -l <"$a") : $(wc -l <"$b")))
  if ! cmp -s <(head -n "$common_frames" "$a") <(head -n "$common_frames" "$b"); then
    say "$what: the servers were handed different frames or held different states; the first:"
    diff <(head -n "$common_frames" "$a") <(head -n "$common_frames" "$b") | head -n 4
  fi
}
# start_relay <output file> <udp_relay> <argument>...: starts the relay and
#   waits for it to forward; its process id in $relay_pid, its front ports
#   (one per host port) in $relay_fronts. False when it did not start.
start_relay() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  relay_pid=$!
  pids+=("$relay_pid")
  for _ in $(seq 100); do
    grep -q '^relay [0-9]' "$out" && break
    kill -0 "$relay_pid" 2>/dev/null || break
    sleep 0.1
  done
  relay_fronts=$(awk '/^relay [0-9]/ { $1 = ""; print substr($0, 2); exit }' "$out")
  [ -n "$relay_fronts" ]
}
# relay_dropped <relay output>: how many datagrams the stopped relay dropped.
relay_dropped() { awk '/^relay received/ { print $7 }' "$1"; }
# The network races' copies (TestRunTakeover.sh). They use the caller's
# $derby, $home and its array pids (every process started, for its cleanup):
#   net_start <name>: runs <name>.xml's race in the background in a user
#     folder of its own, its output in <name>.out; its process id in
#     $started;
#   net_results <name> <file>: the path of the results (or log) file <file>
#     the copy wrote in its user folder, empty when it wrote none;
#   net_wait_racing <name> <pid>: true once the copy's race has run a few
#     simulated seconds, false when it ended first or never got there.
net_start() {
  mkdir -p "$home/user-$1"
  XDG_DATA_HOME="$home/user-$1" "$derby" -testrun "$home/$1.xml" >"$home/$1.out" 2>&1 &
  started=$!
  pids+=("$started")
}
net_results() { find "$home/user-$1" -name "$2" | head -n 1; }
net_wait_racing() {
  local _
  for _ in $(seq 1200); do
    grep -q '^testrun: 5 s:\|^testrun: state InRace' "$home/$1.out" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
