#!/usr/bin/env python3
"""Writes the developer menu's built-in glyph rows from their text source.

    make_glyphs.py glyphs.txt DevMenuGlyphs.inc

The source holds every printable ASCII character once, each a line "[c]"
followed by ROWS rows of COLUMNS pixels ('#' ink, '.' blank). The output is
95 C++ initialisers of CELL_ROWS bytes (bit 7 the left pixel), one a
character from 32 to 126. A faulty source stops with a message naming the
line and the character, and leaves the output as it was.
"""
import os
import sys

FIRST, LAST = 32, 126
COLUMNS, ROWS = 5, 9          # 7 rows above the baseline, 2 below
CELL_ROWS = 14
LEFT, TOP = 1, 4              # the baseline lies under the cell's row 10


class GlyphError(Exception):
    pass


def describe(code):
    return "'%s' (%d)" % (chr(code), code)


def parse(lines, name):
    """Returns {code: [row strings]} from the source's lines."""
    glyphs, where = {}, {}
    current = None

    def finish():
        if current is not None and len(glyphs[current]) != ROWS:
            raise GlyphError('%s:%d: glyph %s has %d rows, expected %d'
                             % (name, where[current], describe(current), len(glyphs[current]), ROWS))

    for number, raw in enumerate(lines, 1):
        line = raw.rstrip('\r\n')
        if line.startswith('//') or not line.strip():
            continue
        if len(line) == 3 and line[0] == '[' and line[2] == ']':
            finish()
            code = ord(line[1])
            if not FIRST <= code <= LAST:
                raise GlyphError('%s:%d: character %r is not printable ASCII' % (name, number, line[1]))
            if code in glyphs:
                raise GlyphError('%s:%d: glyph %s again (first on line %d)'
                                 % (name, number, describe(code), where[code]))
            current, glyphs[code], where[code] = code, [], number
            continue
        if current is None:
            raise GlyphError('%s:%d: pixel row before the first "[c]" line' % (name, number))
        bad = set(line) - {'.', '#'}
        if bad:
            raise GlyphError('%s:%d: glyph %s: row holds %s; only "." and "#" are pixels'
                             % (name, number, describe(current), ', '.join(repr(c) for c in sorted(bad))))
        if len(line) != COLUMNS:
            raise GlyphError('%s:%d: glyph %s: row is %d wide, expected %d'
                             % (name, number, describe(current), len(line), COLUMNS))
        if len(glyphs[current]) == ROWS:
            raise GlyphError('%s:%d: glyph %s has more than %d rows' % (name, number, describe(current), ROWS))
        glyphs[current].append(line)
    finish()
    missing = [describe(c) for c in range(FIRST, LAST + 1) if c not in glyphs]
    if missing:
        raise GlyphError('%s: no glyph for %s' % (name, ', '.join(missing)))
    # A glyph pasted over another, or left blank, would show the wrong text.
    seen = {}
    for code in range(FIRST, LAST + 1):
        rows = tuple(glyphs[code])
        if code != ord(' ') and '#' not in ''.join(rows):
            raise GlyphError('%s:%d: glyph %s is blank' % (name, where[code], describe(code)))
        if rows in seen:
            raise GlyphError('%s:%d: glyph %s is the same as %s'
                             % (name, where[code], describe(code), describe(seen[rows])))
        seen[rows] = code
    return glyphs


def cell_rows(rows):
    cell = [0] * CELL_ROWS
    for y, row in enumerate(rows):
        for x, pixel in enumerate(row):
            if pixel == '#':
                cell[TOP + y] |= 0x80 >> (LEFT + x)
    return cell


def render(glyphs):
    out = ['// Written by tools/devfont/make_glyphs.py from tools/devfont/glyphs.txt:',
           '// characters %d to %d, %d rows of 8 pixels (bit 7 the left pixel).' % (FIRST, LAST, CELL_ROWS)]
    for code in range(FIRST, LAST + 1):
        cells = ', '.join('0x%02X' % b for b in cell_rows(glyphs[code]))
        out.append('    {%s},  // %d' % (cells, code))
    return '\n'.join(out) + '\n'


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: make_glyphs.py glyphs.txt output.inc\n')
        return 2
    source, target = argv[1], argv[2]
    try:
        with open(source, encoding='ascii') as f:
            glyphs = parse(f.readlines(), source)
    except UnicodeDecodeError as e:
        sys.stderr.write('make_glyphs: %s: not ASCII (byte %d)\n' % (source, e.start))
        return 1
    except (GlyphError, OSError) as e:
        sys.stderr.write('make_glyphs: %s\n' % e)
        return 1
    text = render(glyphs)
    folder = os.path.dirname(target)
    if folder:
        os.makedirs(folder, exist_ok=True)
    partial = target + '.part'
    with open(partial, 'w', encoding='ascii', newline='\n') as f:
        f.write(text)
    os.replace(partial, target)
    print('make_glyphs: wrote %s' % target)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
