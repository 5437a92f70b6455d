#!/usr/bin/env bash
# make-glyphs.sh <python> <tool> <glyphs.txt> <work folder>: the glyph source
# makes 95 cells and the tool names what it wrote; a faulty source is refused
# with its line and character and leaves the old output.
set -euo pipefail
python=$1
tool=$2
source=$3
work=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$python" "$tool" "$source" "$work/glyphs.inc" > "$work/log"
grep -qxF "make_glyphs: wrote $work/glyphs.inc" "$work/log" || fail "no report of the written file: $(cat "$work/log")"
[ "$(grep -c '^    {0x' "$work/glyphs.inc")" -eq 95 ] || fail "not 95 cells"
# The 'T': its bar on the cell's row 4, pixels 1 to 5 (bit 7 the left one),
# its stem under the middle pixel down to row 10, nothing below.
grep -qxF '    {0x00, 0x00, 0x00, 0x00, 0x7C, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00, 0x00, 0x00},  // 84' \
  "$work/glyphs.inc" || fail "the T is not where the menu draws it: $(grep '// 84$' "$work/glyphs.inc")"
cp "$work/glyphs.inc" "$work/before.inc"
line_of() { grep -nxF "$1" "$source" | cut -d: -f1; }
a=$(line_of '[A]')
q=$(line_of '[q]')
u=$(line_of '[U]')
tilde=$(line_of '[~]')
# Each case: a sed script turning the source bad, then the message expected.
cases=(
  "$((a + 2))s/.*/#...##/"       "glyphs.txt:$((a + 2)): glyph 'A' (65): row is 6 wide, expected 5"
  "$((a + 3))s/.*/#..x#/"        "glyphs.txt:$((a + 3)): glyph 'A' (65): row holds 'x'"
  "$((a + 9))d"                  "glyphs.txt:$a: glyph 'A' (65) has 8 rows, expected 9"
  "$((a + 9))p"                  "glyphs.txt:$((a + 10)): glyph 'A' (65) has more than 9 rows"
  "${tilde},\$d"                 "no glyph for '~' (126)"
  "${q}s/.*/[p]/"                "glyph 'p' (112) again"
  "$((a + 1)),$((a + 9))s/#/./g" "glyphs.txt:$a: glyph 'A' (65) is blank"
  "$((u + 1))s/.*/.###./"        "glyphs.txt:$u: glyph 'U' (85) is the same as 'O' (79)"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  sed -e "${cases[i]}" "$source" > "$work/glyphs.txt"
  set +e
  "$python" "$tool" "$work/glyphs.txt" "$work/glyphs.inc" > "$work/log" 2>&1
  status=$?
  set -e
  [ "$status" -ne 0 ] || fail "a bad source ($i: ${cases[i]}) exited 0"
  grep -qF "make_glyphs: " "$work/log" || fail "no message for ${cases[i]}: $(cat "$work/log")"
  grep -qF "${cases[i + 1]}" "$work/log" || fail "for ${cases[i]} expected \"${cases[i + 1]}\", got: $(cat "$work/log")"
  cmp -s "$work/glyphs.inc" "$work/before.inc" || fail "the old output changed (${cases[i]})"
done
set +e
"$python" "$tool" "$source" > "$work/log" 2>&1
status=$?
set -e
[ "$status" -eq 2 ] || fail "a missing argument exited $status"
rm -rf "$work"
echo "make_glyphs: output checked"
