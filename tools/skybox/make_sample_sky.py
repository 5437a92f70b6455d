#!/usr/bin/env python3
"""Writes the sample sky box: five small uncompressed TGA faces
(data/art/effects/skybox/sample_r/_l/_u/_f/_b.tga), a blue gradient that
brightens towards the horizon, the up face a flat zenith blue."""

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


def write(path, pixels):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, SIZE, SIZE, 24, 0)
    with open(path, "wb") as out:
        out.write(header + pixels)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    folder = os.path.join(root, "data", "art", "effects", "skybox")
    os.makedirs(folder, exist_ok=True)
    for face in FACES:
        write(os.path.join(folder, "sample_%s.tga" % face), face_pixels(face))


if __name__ == "__main__":
    main()
