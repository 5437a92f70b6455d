# testrun_common.sh: sourced by the test-run scripts. Gives:
#   failed / say <text>: a failure is printed and remembered, the script
#     goes on to check the rest and exits with $failed;
#   write_testrun <file> <property>...: a test-run file whose "TestRun"
#     table holds the given properties;
#   prop <name> <INT|FLOAT|BOOL|POOLSTRING> <value>: one property's line.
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
