#!/usr/bin/env bash
# TestRunRenderPasses.sh <derby> <repository root>: a test run with rendering
# off (run mode 1) starts without the device's render passes (no visualiser
# draws a scene), and one with rendering on (run mode 0) still makes them.
# Each run stops after a few ticks, ending normally (the HUD drawn in run
# mode 0 is let go with the rest); only its start-up log is read.
set -u
derby=$1
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0
failed=0
for mode in 0 1; do
  cat >"$home/testrun$mode.xml" <<XML
<?xml version="1.0"?>
<PropertyDatabase name="TestRun.xml" version="1.0">
  <PropertyTable path="TestRun">
    <Property name="AIPlayers" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="HumanSeat" type="PROPERTY_BOOL"><Value>1</Value></Property>
    <Property name="Laps" type="PROPERTY_INT"><Value>1</Value></Property>
    <Property name="RunMode" type="PROPERTY_INT"><Value>$mode</Value></Property>
    <Property name="FastTime" type="PROPERTY_BOOL"><Value>1</Value></Property>
    <Property name="TickLimit" type="PROPERTY_INT"><Value>5</Value></Property>
    <Property name="WallLimitSeconds" type="PROPERTY_FLOAT"><Value>300</Value></Property>
  </PropertyTable>
</PropertyDatabase>
XML
  rc=0
  "$derby" -testrun "$home/testrun$mode.xml" >"$home/out$mode.txt" 2>&1 || rc=$?
  # Stopped at the tick limit it exits 0; a signal (an abort at shutdown,
  # as a drawn movie's canvas freed without the device) is a failure.
  if [ "$rc" -ge 128 ]; then
    echo "run mode $mode: ended by signal $((rc - 128))"
    failed=1
  fi
  if ! grep -q '^testrun: state ' "$home/out$mode.txt"; then
    echo "run mode $mode: the flow never started"
    failed=1
  fi
  made=0
  grep -q '^Render passes ' "$home/out$mode.txt" && made=1
  if [ "$mode" -eq 0 ] && [ "$made" -ne 1 ]; then
    echo "run mode 0 (rendering on): no render passes made"
    failed=1
  fi
  if [ "$mode" -eq 1 ] && [ "$made" -ne 0 ]; then
    echo "run mode 1 (rendering off): render passes made"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "1 passed, 0 failed" || { tail -n 20 "$home"/out*.txt; echo "0 passed, 1 failed"; }
exit "$failed"
