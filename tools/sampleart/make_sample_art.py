#!/usr/bin/env python3
"""Writes the sample art of the level's environment as small uncompressed
TGA files: the sky box (data/art/effects/skybox/sample_r/_l/_u/_f/_b.tga), a
blue gradient that brightens towards the horizon with a flat zenith blue up
face, and the lens-flare set (data/art/effects/flares/sample_glow.tga, a
soft round glow, and sample_rings.tga, an atlas of four rings).

Also the environment's textures as bitmap records (.bmap: the record holds
the TGA file's bytes): the default normal/specular, diffuse and occlusion
textures, the light falloff, the particle and skid-mark textures; and the
colour look-up strips under data/art/postprocess/filters (32 slices of
32 x 32 pixels stacked vertically): "neutral" (the identity) and
"colorcube_desaturation" (every colour to its grey).

And the minimap's two textures under data/menu/textures/dynamic: "map_blank"
(the map's square, dark and translucent inside a light rim) and
"minimap_icons" (the own car's arrow in the top right quarter, a smaller
arrow for the other cars in the top left, both pointing up)."""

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


def tga(pixels, width, height, bits=24, top_first=False):
    descriptor = (8 if bits == 32 else 0) | (0x20 if top_first else 0)
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, bits, descriptor) + pixels


def write(path, pixels, size=SIZE, bits=24):
    save(path, tga(pixels, size, size, bits))


def save(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def bitmap_record(name, image):
    """A `bmap` record of version 2, type 1 (tga): the image's file name and
    its bytes as the `bmbd` body, big-endian as the record store writes."""
    text = name.encode("ascii")
    return (b"bmap" + struct.pack(">III", 2, 1, len(text)) + text + b"bmbd" + struct.pack(">II", 0, len(image)) +
            image)


def solid(size, blue, green, red, alpha):
    return bytes((blue, green, red, alpha)) * (size * size)


def radial(size, power, colour=(255, 255, 255)):
    """A round spot, opaque in the middle and fading out to the edge."""
    out = bytearray()
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - (size - 1) / 2, y - (size - 1) / 2) / (size / 2)
            a = int(255 * max(0.0, 1.0 - d) ** power)
            out += bytes((colour[2], colour[1], colour[0], a))
    return bytes(out)


def puffs(size):
    """A 2 x 2 atlas of soft smoke puffs of different sizes. The engine
    cuts a particle atlas into 32 x 32 cells, so each puff spans 16 x 16
    cells: the sample effects name it with ImageSize (16, 16) and ImageXY
    (0, 0), (16, 0), (0, 16) or (16, 16)."""
    half = size // 2
    out = bytearray()
    for y in range(size):
        for x in range(size):
            cell = (x >= half) + 2 * (y >= half)
            d = math.hypot(x % half - (half - 1) / 2, y % half - (half - 1) / 2) / (half / 2) / (1.0 - 0.15 * cell)
            a = int(255 * max(0.0, 1.0 - d) ** 1.5)
            grey = 200 + 10 * cell
            out += bytes((grey, grey, grey, a))
    return bytes(out)


def debris(size):
    """Grey-brown chips in a checker of two shades."""
    out = bytearray()
    for y in range(size):
        for x in range(size):
            dark = ((x // 4) + (y // 4)) % 2
            out += bytes((60, 80, 100, 255)) if dark else bytes((90, 110, 130, 255))
    return bytes(out)


def tread(size):
    """Dark tyre tread: bands across the mark, faded at its two edges."""
    out = bytearray()
    for y in range(size):
        for x in range(size):
            edge = min(x, size - 1 - x) / (size / 4)
            band = 0.6 if (y // 2) % 2 else 1.0
            a = int(255 * min(1.0, edge) * band)
            out += bytes((20, 20, 20, a))
    return bytes(out)


FLAT_NORMAL = (255, 128, 128, 128)  # blue, green, red, alpha (specular)

# Path under the data tree: pixels, size.
TEXTURES = {
    "art/debug/texture/default_ns": lambda: solid(8, *FLAT_NORMAL),
    "art/debug/texture/default_d": lambda: solid(8, 128, 128, 128, 255),
    "art/debug/texture/default_ao_c": lambda: solid(8, 255, 255, 255, 255),
    "art/effects/lights/falloff_c": lambda: radial(32, 2.0),
    "art/effects/particles/particles_c5": lambda: puffs(32),
    "art/effects/particles/particles_glow_c5": lambda: radial(32, 3.0, (255, 230, 200)),
    "art/effects/particles/screen_particles_c5": lambda: radial(16, 1.0, (220, 235, 255)),
    "art/effects/particles/particlesmesh_c5": lambda: debris(16),
    "art/effects/particles/particlesmesh_ns": lambda: solid(8, *FLAT_NORMAL),
    "art/effects/skidmarks/skidmark_ca": lambda: tread(16),
    "art/effects/skidmarks/skidmark_ns": lambda: solid(8, *FLAT_NORMAL),
}


def lut_strip(colour):
    """32 slices of 32 x 32 pixels, slice z below slice z - 1; pixel (x, y)
    of slice z looks up red 8x, green 8y, blue 8z."""
    out = bytearray()
    for z in range(32):
        for y in range(32):
            for x in range(32):
                r, g, b = colour(8 * x, 8 * y, 8 * z)
                out += bytes((b, g, r, 255))
    return tga(bytes(out), 32, 32 * 32, 32, top_first=True)


def grey(r, g, b):
    value = int(round(0.299 * r + 0.587 * g + 0.114 * b))
    return value, value, value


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


def disclaimer(width, height):
    """The legal screen's picture: a dark field at 2:1 with a lighter band
    across the middle where the text would be (BGRA, bottom row first)."""
    pixels = bytearray()
    for y in range(height):
        band = height // 3 <= y < 2 * height // 3
        for x in range(width):
            edge = x < 2 or y < 2 or x >= width - 2 or y >= height - 2
            grey = 200 if edge else (96 if band else 24)
            pixels += bytes((grey, grey, grey, 255))
    return bytes(pixels)


def map_blank(size):
    """A dark translucent square with a two-pixel light rim (BGRA, top row first)."""
    out = bytearray()
    for y in range(size):
        for x in range(size):
            rim = min(x, y, size - 1 - x, size - 1 - y) < 2
            out += bytes((200, 200, 200, 230)) if rim else bytes((40, 30, 20, 150))
    return bytes(out)


def arrow(x, y, left, top, width, height):
    """Inside an upward arrow filling the box: a triangle tip over a stem."""
    u = (x + 0.5 - left) / width
    v = (y + 0.5 - top) / height
    if not (0.0 <= u <= 1.0 and 0.0 <= v <= 1.0):
        return False
    if v < 0.6:
        return abs(u - 0.5) <= 0.5 * v / 0.6
    return abs(u - 0.5) <= 0.2


def minimap_icons(size):
    """The marker atlas (BGRA, top row first): u 0.5-1, v 0-0.5 the own car
    (yellow with a dark edge); u 0-0.25, v 0-0.45 the other cars (red)."""
    out = bytearray()
    half = size // 2
    for y in range(size):
        for x in range(size):
            if arrow(x, y, half + 1, 1, half - 2, half - 2):
                out += bytes((40, 220, 255, 255))
            elif arrow(x, y, half, 0, half, half):
                out += bytes((0, 0, 0, 255))
            elif arrow(x, y, 0, 0, size // 4, int(size * 0.45)):
                out += bytes((40, 40, 230, 255))
            else:
                out += bytes((0, 0, 0, 0))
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
    for path, pixels in TEXTURES.items():
        image = pixels()
        size = int(math.isqrt(len(image) // 4))
        name = os.path.basename(path) + ".tga"
        save(os.path.join(root, "data", path + ".bmap"), bitmap_record(name, tga(image, size, size, 32)))
    legal = os.path.join(root, "data", "menu", "textures", "main", "legal")
    os.makedirs(legal, exist_ok=True)
    save(os.path.join(legal, "disclaimer0_pc.bmap"),
         bitmap_record("disclaimer0_pc.tga", tga(disclaimer(128, 64), 128, 64, 32)))
    dynamic = os.path.join(root, "data", "menu", "textures", "dynamic")
    save(os.path.join(dynamic, "map_blank.bmap"), bitmap_record("map_blank.tga", tga(map_blank(64), 64, 64, 32, True)))
    save(os.path.join(dynamic, "minimap_icons.bmap"),
         bitmap_record("minimap_icons.tga", tga(minimap_icons(64), 64, 64, 32, True)))
    filters = os.path.join(root, "data", "art", "postprocess", "filters")
    save(os.path.join(filters, "neutral.tga"), lut_strip(lambda r, g, b: (r, g, b)))
    save(os.path.join(filters, "colorcube_desaturation.tga"), lut_strip(grey))


if __name__ == "__main__":
    main()
