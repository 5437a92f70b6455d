#!/usr/bin/env bash
# kdtreebuild <tool> <work folder>: option values that would make a blob the
# loader refuses (or that are not numbers at all) are refused with a message
# and a non-zero exit, and nothing is written.
set -euo pipefail
tool=$1
work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
printf '0 0 0  0 0 4  4 1 0\n-4 0 -4  -4 0 4  4 0 -4\n' > "$work/mesh.txt"

refused=(
  "--grid 1e-40" "--grid 0" "--grid -64" "--grid inf" "--grid nan" "--grid 1e39" "--grid abc" "--grid 64x"
  "--grid ''" "--leaf 0" "--leaf 128" "--leaf -1" "--leaf 4294967297" "--leaf 8.5" "--encoding 6"
  "--encoding -1" "--encoding x"
)
for options in "${refused[@]}"; do
  set +e
  eval "\"\$tool\" $options \"\$work/mesh.txt\" \"\$work/mesh.kdt\"" > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "$options: exit 0"
  option=${options%% *}
  grep -qF -- "$option" "$work/log" || fail "$options: the message does not name the option: $(cat "$work/log")"
  [ ! -e "$work/mesh.kdt" ] || fail "$options: a blob was written"
done

accepted=("--grid 64" "--grid 0.5" "--grid 1e3 --leaf 1 --encoding 5" "--leaf 127 --encoding 0")
for options in "${accepted[@]}"; do
  # shellcheck disable=SC2086
  "$tool" $options "$work/mesh.txt" "$work/mesh.kdt" > "$work/log" || fail "$options refused: $(cat "$work/log")"
  grep -qF "wrote $work/mesh.kdt" "$work/log" || fail "$options: no report of the written file"
  rm "$work/mesh.kdt"
done
rm -rf "$work"
echo "kdtreebuild: options checked"
