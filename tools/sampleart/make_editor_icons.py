#!/usr/bin/env python3
"""Writes the catalogue icons of the in-game editor's sample content as
bitmap records (data/menu/textures/editor_advanced/<icon>.bmap, 32 x 32
pixels of 32-bit TGA): one per Icon name in data/editor_advanced, each a
silhouette of its object on a tile of its category's colour.

    python3 tools/sampleart/make_editor_icons.py <data root>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_sample_art import bitmap_record, save, tga  # noqa: E402

SIZE = 32
FOLDER = os.path.join("data", "menu", "textures", "editor_advanced")

BARRIERS = (70, 110, 170)
VEHICLES = (60, 140, 80)
TRACK = (120, 120, 120)

# Icon name -> (tile colour, silhouette colour, boxes (x0, y0, x1, y1) in
# pixels from the top left).
ICONS = {
    "icon_crate_stack": (BARRIERS, (190, 140, 80), [(5, 16, 15, 27), (17, 16, 27, 27), (11, 5, 21, 15)]),
    "icon_grass_tuft": (BARRIERS, (90, 190, 70), [(8, 18, 24, 27), (10, 10, 13, 18), (15, 7, 18, 18), (20, 11, 23, 18)]),
    "icon_concrete_block": (BARRIERS, (200, 200, 195), [(3, 15, 29, 24)]),
    "icon_yard": (TRACK, (220, 200, 60), [(6, 6, 9, 27), (9, 6, 26, 9), (20, 9, 26, 16)]),
    "icon_hatch": (VEHICLES, (210, 60, 50), [(4, 14, 28, 22), (9, 8, 21, 14), (7, 22, 12, 26), (20, 22, 25, 26)]),
    "icon_van": (VEHICLES, (230, 230, 230), [(3, 8, 29, 22), (6, 22, 11, 26), (21, 22, 26, 26)]),
}


def icon_pixels(tile, colour, boxes):
    """Bottom row first, BGRA; a one-pixel transparent border round the tile."""
    out = bytearray()
    for row in range(SIZE):
        y = SIZE - 1 - row
        for x in range(SIZE):
            if x in (0, SIZE - 1) or y in (0, SIZE - 1):
                out += bytes((0, 0, 0, 0))
                continue
            r, g, b = tile
            if any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in boxes):
                r, g, b = colour
            out += bytes((b, g, r, 255))
    return bytes(out)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    for name, (tile, colour, boxes) in ICONS.items():
        image = tga(icon_pixels(tile, colour, boxes), SIZE, SIZE, 32)
        save(os.path.join(root, FOLDER, name + ".bmap"), bitmap_record(name + ".tga", image))


if __name__ == "__main__":
    main()
