#!/usr/bin/env bash
# DriveIntoWalls.sh <derby> <repository root> <screenshot>: the program's
# scripted drive ("-drive" without a display) into the sample level's
# buildings, whose walls are 20 m squares round (-45, -45) (building_0, a
# mesh) and (45, -45) (building_1, a box):
#  - at 50 km/h into building_0's south face (z = -55) and building_1's west
#    face (x = 35), reversing for 2 s after: the car stops at the wall (its
#    body at most one tick's travel, 22 cm, into it), the hit reaches its
#    damage, and it ends backed away from the wall;
#  - at 8 km/h into building_0's south face, pressing on: it stands with
#    its body's front touching the wall (within 5 cm, not inside), and the
#    screenshot from its side is written (the program refuses a frame of
#    one flat colour);
#  - a speed out of range is refused.
set -u
derby=$1
cd "$2"
shot=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=0
export ASAN_OPTIONS=detect_leaks=0
failed=0

# drive <name> <options...>: runs the drive; its wall line's numbers go to
# $speed $hit $reach $minx $miny $minz $maxx $maxy $maxz.
drive() {
  local name=$1
  shift
  local rc=0
  "$derby" -drive "$@" >"$home/$name.txt" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "$name: exit code $rc"
    tail -n 20 "$home/$name.txt"
    return 1
  fi
  local line
  line=$(grep '^drive: wall hit at' "$home/$name.txt") || {
    echo "$name: no wall line"
    tail -n 20 "$home/$name.txt"
    return 1
  }
  echo "$name: $line"
  read -r speed hit reach minx miny minz maxx maxy maxz < <(echo "$line" | sed -E \
    's/.*hit at ([-0-9.]+) km\/h, hardest hit ([-0-9.]+) m\/s; the body reached ([-0-9.]+) m.*\(([-0-9.]+), ([-0-9.]+), ([-0-9.]+)\) to \(([-0-9.]+), ([-0-9.]+), ([-0-9.]+)\)$/\1 \2 \3 \4 \5 \6 \7 \8 \9/')
}

# check <what> <awk condition>
check() {
  if ! awk "BEGIN { exit !($2) }"; then
    echo "FAILED: $1 ($2)"
    failed=1
  fi
}

for wall in "building_0_mesh -45,-90,0 maxz -57" "building_1_box 0,-45,90 maxx 33"; do
  read -r name at front backed <<<"$wall"
  if drive "$name" -drive_at "$at" -drive_wall 50 -drive_reverse 2 -drive_screenshot "$home/$name.png"; then
    check "$name: hit the wall at 50 km/h" "$speed >= 45 && $speed <= 55"
    check "$name: the car's damage took the hit" "$hit > 8"
    check "$name: stopped at the wall, not short of it or through it" "$reach > 34.95 && $reach < 35.23"
    check "$name: reversed away from the wall" "${!front} < $backed"
  else
    failed=1
  fi
done

if drive touching -drive_at -45,-62,0 -drive_wall 8 -drive_screenshot "$shot"; then
  check "touching: the body's front at the wall (z = -55), not inside" "$maxz > -55.05 && $maxz < -54.95"
  if [ ! -s "$shot" ] || [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    echo "FAILED: touching: no PNG written at $shot"
    failed=1
  fi
else
  failed=1
fi

rc=0
"$derby" -drive -drive_wall fast >"$home/bad.txt" 2>&1 || rc=$?
if [ "$rc" -ne 2 ] || ! grep -q 'drive: -drive_wall wants a speed from 1 to 200 km/h, not "fast"' "$home/bad.txt"; then
  echo "FAILED: a bad speed is refused with exit code 2 (got $rc)"
  cat "$home/bad.txt"
  failed=1
fi
exit $failed
