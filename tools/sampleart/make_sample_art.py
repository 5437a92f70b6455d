#!/usr/bin/env python3
"""Writes the sample art of the level's environment as small uncompressed
TGA files: the sky box (data/art/effects/skybox/sample_r/_l/_u/_f/_b.tga), a
blue gradient that brightens towards the horizon with a flat zenith blue up
face, and the lens-flare set (data/art/effects/flares/sample_glow.tga, a
soft round glow, and sample_rings.tga, an atlas of four rings)."""

import math
import os
import struct
import sys

SIZE = 16
FACES = "rlfbu"


def face_pixels(face):
    rows = []
    for y in range(SIZE):  # bottom row first (TGA origin at the lower left)
        t = y / (SIZE - 1)  # 0 at the horizon, 1 at the top
        if face == "u":
            t = 1.0
        red = int(200 - 150 * t)
        green = int(220 - 110 * t)
        blue = int(250 - 30 * t)
        shade = 8 if face in "lb" else 0  # faces stay apart when debugging
        rows.append(bytes((blue - shade, green, red)) * SIZE)
    return b"".join(rows)


def write(path, pixels, size=SIZE, bits=24):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, size, size, bits, 8 if bits == 32 else 0)
    with open(path, "wb") as out:
        out.write(header + pixels)


def glow_pixels(size):
    out = bytearray()
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - (size - 1) / 2, y - (size - 1) / 2) / (size / 2)
            a = int(255 * max(0.0, 1.0 - d) ** 2)
            out += bytes((a, a, a, a))
    return bytes(out)


def ring_pixels(size):
    """Four rings in the quarters of the atlas, each thinner than the last."""
    half = size // 2
    out = bytearray()
    for y in range(size):
        for x in range(size):
            cell = (x >= half) + 2 * (y >= half)
            d = math.hypot(x % half - (half - 1) / 2, y % half - (half - 1) / 2) / (half / 2)
            width = 0.3 - 0.06 * cell
            a = int(255 * max(0.0, 1.0 - abs(d - 0.7) / width)) if width > 0 else 0
            out += bytes((a, a, a, a))
    return bytes(out)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    folder = os.path.join(root, "data", "art", "effects", "skybox")
    os.makedirs(folder, exist_ok=True)
    for face in FACES:
        write(os.path.join(folder, "sample_%s.tga" % face), face_pixels(face))
    flares = os.path.join(root, "data", "art", "effects", "flares")
    os.makedirs(flares, exist_ok=True)
    write(os.path.join(flares, "sample_glow.tga"), glow_pixels(32), 32, 32)
    write(os.path.join(flares, "sample_rings.tga"), ring_pixels(32), 32, 32)


if __name__ == "__main__":
    main()
