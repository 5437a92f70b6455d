#!/usr/bin/env python3
"""Writes the sample coupe's extra skins as bitmap records (.bmap) under
<root>/data/cars/coupe: a second body skin (coupe_body2_c: a dark red with a
white stripe along the middle) and two tire skins (coupe_tire1_c, grey
tread; coupe_tire2_c, the same with a yellow sidewall band)."""

import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sampleart"))
from make_sample_art import bitmap_record, tga  # noqa: E402

SIZE = 32


def body2():
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            stripe = abs(x - SIZE // 2) < 3
            row.append(bytes((235, 235, 235, 255)) if stripe else bytes((30, 24, 150, 255)))
        rows.append(b"".join(row))
    return b"".join(rows)


def tire(band):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            tread = 70 if (y // 4) % 2 else 45
            if band and x < 4:
                row.append(bytes((20, 200, 230, 255)))
            else:
                row.append(bytes((tread, tread, tread, 255)))
        rows.append(b"".join(row))
    return b"".join(rows)


def save_whole(path, data):
    """Writes a new file beside the old one and renames it over it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".new"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)
    print(path)


def main():
    if len(sys.argv) > 2:
        print("usage: make_car_skins.py [<output root>]", file=sys.stderr)
        return 2
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    folder = os.path.join(root, "data", "cars", "coupe")
    for name, pixels in (("coupe_body2_c", body2()), ("coupe_tire1_c", tire(False)), ("coupe_tire2_c", tire(True))):
        save_whole(os.path.join(folder, name + ".bmap"), bitmap_record(name + ".tga", tga(pixels, SIZE, SIZE, 32)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
