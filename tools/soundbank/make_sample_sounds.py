#!/usr/bin/env python3
"""make_sample_sounds.py <folder>: writes the sample sounds as 16-bit mono WAV
files named "<media id>.wem" (the name the sound engine asks for by id) into
<folder>. Every sound is synthesised here from a fixed seed, so the files are
the same on every build: an engine loop, tyre noise, a crash, a boost, a
traffic beep, a fly-by, two music loops and a menu click.
"""
import math
import os
import random
import struct
import sys
import wave

RATE = 22050


def write(folder, media_id, samples):
    path = os.path.join(folder, '%u.wem' % media_id)
    tmp = path + '.tmp'
    with wave.open(tmp, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b''.join(struct.pack('<h', max(-32767, min(32767, int(round(s * 32767))))) for s in samples))
    os.replace(tmp, path)
    print(path)


def seconds(t):
    return int(RATE * t)


def engine_loop():
    # A 55 Hz firing note with harmonics: a whole number of periods, so it loops.
    n = seconds(1.0)
    return [0.35 * math.sin(2 * math.pi * 55 * i / RATE) + 0.2 * math.sin(2 * math.pi * 110 * i / RATE)
            + 0.1 * math.sin(2 * math.pi * 165 * i / RATE) for i in range(n)]


def noise(rng, n, level):
    return [level * (rng.random() * 2 - 1) for _ in range(n)]


def lowpass(samples, k):
    out, y = [], 0.0
    for s in samples:
        y += k * (s - y)
        out.append(y)
    return out


def tyre_noise(rng):
    return lowpass(noise(rng, seconds(1.0), 0.9), 0.3)


def crash(rng):
    n = seconds(0.8)
    raw = noise(rng, n, 1.0)
    return [raw[i] * math.exp(-6.0 * i / n) * 0.9 for i in range(n)]


def boost(rng):
    n = seconds(1.2)
    hiss = lowpass(noise(rng, n, 0.6), 0.5)
    return [hiss[i] * min(1.0, 4.0 * i / n) + 0.2 * math.sin(2 * math.pi * (200 + 300 * i / n) * i / RATE)
            for i in range(n)]


def beep():
    n = seconds(0.4)
    return [0.5 * math.sin(2 * math.pi * 880 * i / RATE) * (1.0 if (i // seconds(0.1)) % 2 == 0 else 0.0)
            for i in range(n)]


def flyby(rng):
    n = seconds(1.5)
    whoosh = lowpass(noise(rng, n, 0.8), 0.2)
    return [whoosh[i] * math.sin(math.pi * i / n) for i in range(n)]


def music(root, bpm):
    # A two-bar arpeggio over a root; four beats a bar, exact loop length.
    beat = seconds(60.0 / bpm)
    steps = [1.0, 1.25, 1.5, 2.0, 1.5, 1.25, 1.0, 0.75]
    out = []
    for step in steps:
        f = root * step
        for i in range(beat):
            env = math.exp(-3.0 * i / beat)
            out.append(0.3 * env * math.sin(2 * math.pi * f * i / RATE) + 0.1 * math.sin(2 * math.pi * root / 2 * (len(out)) / RATE))
    return out


def click():
    n = seconds(0.05)
    return [0.6 * math.sin(2 * math.pi * 1500 * i / RATE) * (1 - i / n) for i in range(n)]


def back_click():
    # Lower and falling: the menus' "back".
    n = seconds(0.07)
    return [0.5 * math.sin(2 * math.pi * (900 - 400 * i / n) * i / RATE) * (1 - i / n) for i in range(n)]


def main():
    if len(sys.argv) != 2:
        print('usage: make_sample_sounds.py <folder>', file=sys.stderr)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(50)
    write(folder, 100, engine_loop())
    write(folder, 101, tyre_noise(rng))
    write(folder, 102, crash(rng))
    write(folder, 103, boost(rng))
    write(folder, 104, beep())
    write(folder, 105, flyby(rng))
    write(folder, 110, music(220.0, 120))
    write(folder, 111, music(196.0, 90))
    write(folder, 120, click())
    write(folder, 121, back_click())
    return 0


if __name__ == '__main__':
    sys.exit(main())
