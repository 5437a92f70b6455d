#!/usr/bin/env python3
"""CompareFrames.py <frame.png> <reference.png> [channel tolerance] [share]:
compares two 8-bit RGB(A) PNGs of one size pixel by pixel. A pixel differs
when one of its channels is off by more than the tolerance (12); the frames
match when at most the share (0.005) of the pixels differ. Prints the count
and exits 0 on a match, 1 otherwise, 2 for a file it cannot read."""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("not an 8-bit RGB(A) PNG without interlace")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip())
        return 2
    tolerance = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    share = float(sys.argv[4]) if len(sys.argv) > 4 else 0.005
    try:
        w1, h1, b1, frame = read_png(sys.argv[1])
        w2, h2, b2, reference = read_png(sys.argv[2])
    except (OSError, ValueError, zlib.error, struct.error, TypeError) as why:
        print(f"cannot read the frames: {why}")
        return 2
    if (w1, h1) != (w2, h2):
        print(f"{sys.argv[1]} is {w1}x{h1}, the reference {w2}x{h2}")
        return 1
    off = 0
    for y in range(h1):
        a, b = frame[y], reference[y]
        for x in range(w1):
            i, j = x * b1, x * b2
            if (abs(a[i] - b[j]) > tolerance or abs(a[i + 1] - b[j + 1]) > tolerance or
                    abs(a[i + 2] - b[j + 2]) > tolerance):
                off += 1
    allowed = int(w1 * h1 * share)
    print(f"{sys.argv[1]}: {off} of {w1 * h1} pixels differ from the reference (at most {allowed})")
    return 0 if off <= allowed else 1


if __name__ == "__main__":
    sys.exit(main())
