#!/usr/bin/env bash
# SetupWithoutDisplay.sh <derby> <repository root>: "-setup" where no launcher
# dialog can be shown (no display) stores the device settings it would have
# started with (the stored ones, else the defaults) in device.cfg and quits
# with 0, instead of starting the game; a second run keeps the record.
set -u
derby=$1
cd "$2"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# No desktop to show the dialog on, whatever the caller's session.
unset DISPLAY WAYLAND_DISPLAY
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0
failed=0
say() {
  echo "$1"
  failed=1
}
for run in first second; do
  rc=0
  timeout 300 "$derby" -setup -nosound >"$home/$run.txt" 2>&1 </dev/null || rc=$?
  [ "$rc" -eq 0 ] || say "$run run: exit code $rc"
  config=$(find "$home" -name device.cfg | head -n 1)
  if [ -z "$config" ]; then
    say "$run run: no device.cfg"
  else
    size=$(stat -c %s "$config")
    [ "$size" -eq 140 ] || say "$run run: device.cfg holds $size bytes, not 140"
    if [ "$run" = first ]; then
      cp "$config" "$home/first.cfg"
    else
      cmp -s "$config" "$home/first.cfg" || say "the second run changed device.cfg"
    fi
  fi
  grep -q 'Wrote device.cfg' "$home/$run.txt" || say "$run run: no \"Wrote device.cfg\" in its log"
done
if [ "$failed" -ne 0 ]; then
  tail -n 30 "$home/first.txt"
fi
exit "$failed"
