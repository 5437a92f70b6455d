#!/usr/bin/env python3
"""Writes the sample cars' damage and lamp textures as dxt bitmap records
(DDS bytes, the kind that becomes a device texture) in each car's folder
(<car>_body_damaged_c5/_ns, lights_damaged_c5/_ns, lights_glow_c,
lights_glowlit_c, windows_damaged_c5/_ns) and the shared ones under
data/art/vehicles/shared (noisemap_ns, rageshield_c5, rageshield_glow_c5,
empty); file names lower-case, as the record store looks them up.

And the sample coupe's extra skins as bitmap records (.bmap) under
<root>/data/cars/coupe: a second body skin (coupe_body2_c: a dark red with a
white stripe along the middle) and a third (coupe_body3_c: a deep blue with
two thin yellow stripes), dxt records as the model's own first skin
(coupe_body_c, converted with the model), so that a car of the race can draw
its body with any of them; and two tire skins (coupe_tire1_c, grey
tread; coupe_tire2_c, the same with a yellow sidewall band)."""

import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sampleart"))
from make_sample_art import bitmap_record, tga  # noqa: E402
import sample_textures as textures  # noqa: E402

SIZE = 32


def body2():
    """Rows of red, green, blue, alpha texels."""
    return textures.image(SIZE, lambda x, y: (235, 235, 235, 255) if abs(x - SIZE // 2) < 3 else (150, 24, 30, 255))


def body3():
    return textures.image(SIZE, lambda x, y: (240, 200, 20, 255) if abs(x - SIZE // 2) in (3, 4) else (20, 60, 140, 255))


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


def dxt_record(name, rows):
    """A `bmap` record of type 0 (dxt) holding a DDS file."""
    record = bitmap_record(name + ".dds", textures.dds_bytes(rows))
    return record[:8] + struct.pack(">I", 0) + record[12:]


CARS = {"coupe": (200, 30, 30), "wagon": (40, 90, 160)}


def damage_textures(root):
    for car, paint in sorted(CARS.items()):
        folder = os.path.join(root, "data", "cars", car)
        for name, rows in ((car + "_body_damaged_c5", textures.dented(paint)),
                           (car + "_body_damaged_ns", textures.flat_normal()),
                           ("lights_damaged_c5", textures.glass_damaged()), ("lights_damaged_ns", textures.flat_normal()),
                           ("lights_glow_c", textures.headlight()), ("lights_glowlit_c", textures.headlight()),
                           ("windows_damaged_c5", textures.glass_damaged()),
                           ("windows_damaged_ns", textures.flat_normal())):
            save_whole(os.path.join(folder, name + ".bmap"), dxt_record(name, rows))
    shared = os.path.join(root, "data", "art", "vehicles", "shared")
    clear = textures.image(4, lambda x, y: (0, 0, 0, 0))
    for name, rows in (("noisemap_ns", textures.flat_normal()), ("rageshield_c5", textures.lamp_glow()),
                       ("rageshield_glow_c5", textures.lamp_glow()), ("empty", clear)):
        save_whole(os.path.join(shared, name + ".bmap"), dxt_record(name, rows))


def main():
    if len(sys.argv) > 2:
        print("usage: make_car_skins.py [<output root>]", file=sys.stderr)
        return 2
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    folder = os.path.join(root, "data", "cars", "coupe")
    for name, rows in (("coupe_body2_c", body2()), ("coupe_body3_c", body3())):
        save_whole(os.path.join(folder, name + ".bmap"), dxt_record(name, rows))
    for name, pixels in (("coupe_tire1_c", tire(False)), ("coupe_tire2_c", tire(True))):
        save_whole(os.path.join(folder, name + ".bmap"), bitmap_record(name + ".tga", tga(pixels, SIZE, SIZE, 32)))
    damage_textures(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
