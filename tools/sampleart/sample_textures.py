"""The sample content's surface textures: small uncompressed DDS files
(32-bit A8R8G8B8 with a full mip chain), which gltf2rec turns into dxt bitmap
records, the kind whose load hook makes a device texture that materials use.

Each painter returns rows of (r, g, b, a) tuples, top row first; the noise is
a fixed hash, so the files come out the same on every run.

    from sample_textures import write_dds, PAINTERS
"""
import math
import struct


def _hash(x, y, seed):
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0


def _noise(x, y, seed, period):
    """Smooth value noise that tiles with the given period (in cells)."""
    xi, yi = int(math.floor(x)), int(math.floor(y))
    fx, fy = x - xi, y - yi
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    v = [_hash((xi + dx) % period, (yi + dy) % period, seed) for dy in (0, 1) for dx in (0, 1)]
    top = v[0] + (v[1] - v[0]) * fx
    bottom = v[2] + (v[3] - v[2]) * fx
    return top + (bottom - top) * fy


def _grain(x, y, size, seed, octaves=3):
    total, weight, amplitude = 0.0, 0.0, 1.0
    for o in range(octaves):
        cells = 4 << o
        total += amplitude * _noise(x * cells / size, y * cells / size, seed + o, cells)
        weight += amplitude
        amplitude *= 0.5
    return total / weight


def _clamp(v):
    return max(0, min(255, int(round(v))))


def _shade(colour, factor, alpha=255):
    return (_clamp(colour[0] * factor), _clamp(colour[1] * factor), _clamp(colour[2] * factor), alpha)


def image(size, texel):
    return [[texel(x, y) for x in range(size)] for y in range(size)]


# --- the painters ------------------------------------------------------------

def grass(size=64):
    return image(size, lambda x, y: _shade((86, 128, 52), 0.75 + 0.5 * _grain(x, y, size, 11)))


def dirt_grass(size=64):
    def texel(x, y):
        mix = _grain(x, y, size, 21)
        base = (96, 124, 58) if mix > 0.45 else (118, 102, 72)
        return _shade(base, 0.8 + 0.4 * _grain(x, y, size, 23))
    return image(size, texel)


def asphalt(size=64):
    def texel(x, y):
        speck = 1.25 if _hash(x, y, 31) > 0.94 else 1.0
        return _shade((70, 70, 74), (0.8 + 0.35 * _grain(x, y, size, 33)) * speck)
    return image(size, texel)


def road_marking(size=16):
    return image(size, lambda x, y: _shade((236, 236, 226), 0.92 + 0.08 * _hash(x, y, 41)))


def kerb(size=32):
    """A red and a white block along u."""
    def texel(x, y):
        red = (x * 2 // size) % 2 == 0
        return _shade((200, 36, 30) if red else (235, 235, 230), 0.9 + 0.1 * _hash(x, y, 51))
    return image(size, texel)


def facade(size=64, wall=(176, 168, 152), glass=(70, 96, 128)):
    """One storey of one bay: a wall with a window, a sill under it; the
    material tiles it over the building's faces."""
    def texel(x, y):
        u, v = x / size, y / size
        if 0.2 <= u < 0.8 and 0.22 <= v < 0.7:
            if abs(u - 0.5) < 0.02 or abs(v - 0.46) < 0.02:
                return _shade((60, 60, 60), 1.0)  # frame
            sky = 1.0 + 0.5 * (0.7 - v)  # brighter towards the top
            return _shade(glass, sky * (0.9 + 0.2 * _hash(x // 4, y // 4, 61)))
        if 0.18 <= u < 0.82 and 0.7 <= v < 0.75:
            return _shade((210, 205, 195), 1.0)  # sill
        return _shade(wall, 0.85 + 0.25 * _grain(x, y, size, 63))
    return image(size, texel)


def tower_facade(size=64):
    return facade(size, wall=(120, 124, 134), glass=(90, 130, 170))


def roof(size=32):
    return image(size, lambda x, y: _shade((96, 94, 92), 0.8 + 0.3 * _grain(x, y, size, 71)))


def wood(size=32):
    def texel(x, y):
        plank = (y * 4 // size)
        seam = (y * 4) % size < 1
        ring = 0.85 + 0.15 * math.sin(x * 0.6 + plank * 2.0 + 3.0 * _noise(x / 8, y / 8, 81 + plank, 8))
        return _shade((150, 104, 58), 0.55 if seam else ring)
    return image(size, texel)


def concrete(size=32):
    return image(size, lambda x, y: _shade((168, 166, 160), 0.82 + 0.25 * _grain(x, y, size, 91)))


def barrier(size=32):
    """A guard rail: grey steel with a darker groove and a red and white
    band at the top."""
    def texel(x, y):
        v = y / size
        if v < 0.2:
            return _shade((200, 40, 32) if (x * 2 // size) % 2 == 0 else (236, 236, 236), 1.0)
        groove = 0.7 if 0.5 < v < 0.6 else 1.0
        return _shade((150, 156, 162), groove * (0.9 + 0.15 * _grain(x, y, size, 101)))
    return image(size, texel)


def metal(size=16):
    return image(size, lambda x, y: _shade((120, 122, 126), 0.85 + 0.2 * _grain(x, y, size, 111)))


def trim(size=16):
    """Dark plastic: bumpers, the exhaust."""
    return image(size, lambda x, y: _shade((52, 54, 58), 0.9 + 0.2 * _grain(x, y, size, 113)))


def interior(size=16):
    """The cabin and wheel houses seen through glass and arches: near black."""
    return image(size, lambda x, y: _shade((26, 26, 28), 0.9 + 0.2 * _hash(x, y, 115)))


def lamp_glow(size=16):
    return image(size, lambda x, y: (255, 236, 190, 255))


def foliage(size=32):
    return image(size, lambda x, y: _shade((52, 98, 40), 0.65 + 0.55 * _grain(x, y, size, 121)))


def bark(size=16):
    return image(size, lambda x, y: _shade((92, 70, 50), 0.8 + 0.3 * _noise(x / 2, y / 6, 131, 8)))


def cone(size=16):
    """Orange with a white band in the middle."""
    return image(size, lambda x, y: (240, 240, 240, 255) if 6 <= y < 10 else (240, 110, 20, 255))


def grass_blade(size=32):
    """Blades that thin towards the top; transparent between them."""
    def texel(x, y):
        height = 1.0 - y / size  # 1 at the bottom row... rows are top first
        blade = abs(((x * 5) % size) - size / 2) / (size / 2)
        if blade > 0.35 + 0.6 * (1.0 - height):
            return (70, 120, 40, 0)
        return _shade((80, 140, 48), 0.7 + 0.4 * height)
    return image(size, texel)


def paint(colour, size=32):
    """Car paint: the colour, a little lighter towards the top of the
    texture (the upper panels catch the sky)."""
    return image(size, lambda x, y: _shade(colour, 0.9 + 0.2 * (1.0 - y / size) + 0.03 * _hash(x, y, 141)))


def paint_stripe(colour, stripe, size=32):
    def texel(x, y):
        if abs(x - size // 2) < size // 10:
            return _shade(stripe, 1.0)
        return _shade(colour, 0.9 + 0.2 * (1.0 - y / size))
    return image(size, texel)


def glass(size=16):
    return image(size, lambda x, y: _shade((40, 58, 74), 0.9 + 0.25 * (1.0 - y / size), 110))


def glass_damaged(size=32):
    """Cracked glass: the tint crossed by pale lines from the centre."""
    def texel(x, y):
        dx, dy = x - size / 2, y - size / 2
        angle = math.atan2(dy, dx)
        crack = abs(math.sin(angle * 5.0 + 0.3 * math.hypot(dx, dy))) < 0.12
        ring = abs(math.hypot(dx, dy) - size / 4) < 0.8
        return (200, 210, 215, 220) if crack or ring else (40, 58, 74, 170)
    return image(size, texel)


def tyre(size=32):
    """Tread blocks across the running surface."""
    return image(size, lambda x, y: _shade((92, 92, 96), 1.15 if (x // 3) % 2 else 0.8))


def rim(size=32):
    """A five-spoke wheel face: light metal spokes over a dark centre."""
    def texel(x, y):
        dx, dy = x - size / 2 + 0.5, y - size / 2 + 0.5
        r = math.hypot(dx, dy) / (size / 2)
        a = math.atan2(dy, dx)
        if r > 0.92:
            return (70, 70, 72, 255)
        if r < 0.18 or r > 0.78 or math.cos(a * 5) > 0.55:
            return _shade((196, 198, 204), 1.0 - 0.2 * r)
        return (34, 34, 36, 255)
    return image(size, texel)


def headlight(size=16):
    return image(size, lambda x, y: (250, 250, 236, 255) if 2 <= x < size - 2 and 3 <= y < size - 3
                 else (150, 150, 150, 255))


def taillight(size=16):
    return image(size, lambda x, y: (220, 24, 20, 255) if 2 <= x < size - 2 and 3 <= y < size - 3
                 else (90, 20, 20, 255))


def flat_normal(size=8):
    """A flat normal map: (0.5, 0.5, 1) with no specular."""
    return image(size, lambda x, y: (128, 128, 255, 0))


def dented(colour, size=32):
    """A damaged panel's colour: the paint scratched to bare metal."""
    def texel(x, y):
        scratch = abs(((x + 2 * y) % 11) - 5) < 1 and _hash(x // 3, y // 3, 151) > 0.5
        return _shade((150, 150, 152), 1.0) if scratch else _shade(colour, 0.8 + 0.2 * _hash(x, y, 153))
    return image(size, texel)


# --- DDS ---------------------------------------------------------------------

def _mips(rows):
    levels = [rows]
    while len(levels[-1]) > 1:
        src = levels[-1]
        half = len(src) // 2
        levels.append([[tuple((src[2 * y][2 * x][c] + src[2 * y][2 * x + 1][c] + src[2 * y + 1][2 * x][c] +
                               src[2 * y + 1][2 * x + 1][c] + 2) // 4 for c in range(4))
                        for x in range(half)] for y in range(half)])
    return levels


def dds_bytes(rows):
    """An uncompressed A8R8G8B8 DDS file of a square power-of-two image,
    every mip level down to 1 x 1, rows top first, texels blue, green, red,
    alpha."""
    size = len(rows)
    assert size and size & (size - 1) == 0 and all(len(r) == size for r in rows)
    levels = _mips(rows)
    flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000  # caps, height, width, pitch, pixel format, mip count
    pixel_format = struct.pack('<IIIIIIII', 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    header = struct.pack('<IIIIIII', 124, flags, size, size, size * 4, 0, len(levels)) + b'\0' * 44 + pixel_format
    header += struct.pack('<IIIII', 0x1000 | 0x400000 | 0x8, 0, 0, 0, 0)  # texture, mip map, complex
    body = bytearray()
    for level in levels:
        for row in level:
            for r, g, b, a in row:
                body += bytes((b, g, r, a))
    return b'DDS ' + header + bytes(body)


def write_dds(path, rows):
    with open(path, 'wb') as f:
        f.write(dds_bytes(rows))
