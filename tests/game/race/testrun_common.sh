# testrun_common.sh: sourced by the test-run scripts. Gives:
#   failed / say <text>: a failure is printed and remembered, the script
#     goes on to check the rest and exits with $failed;
#   write_testrun <file> <property>...: a test-run file whose "TestRun"
#     table holds the given properties;
#   prop <name> <INT|FLOAT|BOOL|POOLSTRING> <value>: one property's line;
#   free_port: a loopback UDP port nobody holds now, from below the range
#     the system hands out for port 0: a port taken from that range and let
#     go may be handed to any new socket (the program's own) before the
#     program binds it.
failed=0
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
