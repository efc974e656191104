#!/usr/bin/env python3
"""Writes QnLite's background picture qn32_s1.bmp: 368 x 1158 pixels, 24 bits, uncompressed.

The strip holds the window backgrounds (rows 0-507) and the button faces below them, each face
row with its four states side by side (normal, pushed, disabled, disabled and on). Usage:
make_lite_picture.py OUT.bmp
"""
import struct
import sys

WIDTH, HEIGHT = 368, 1158

# (top row, face size, number of faces) of the button face rows.
FACES = [(508 + 64 * i, 64) for i in range(4)] + [(768 + 40 * i, 40) for i in range(6)] + \
        [(1018 + 16 * i, 16) for i in range(4)] + [(y, 16) for y in (1088, 1104, 1120, 1138)]
STATE_TINT = [(0, 0, 0), (40, 40, 0), (-60, -60, -60), (-30, -30, 10)]


def clamp(v):
    return max(0, min(255, v))


def pixel(x, y):
    # Backgrounds: a blue gradient above, a calmer one for the panel and the title strip.
    if y < 220:
        return (40 + y // 4, 70 + y // 3, 140 + y // 3)
    if y < 480:
        return (200, 210, 225 - (y - 220) // 10)
    if y < 508:
        return (30, 60 + x // 8, 120)
    for top, size in FACES:
        if top <= y < top + size and x < 4 * size:
            state, fx, fy = x // size, x % size, y - top
            edge = fx in (0, size - 1) or fy in (0, size - 1)
            base = (90, 110, 170) if edge else (150 + fy, 170, 210 - fx)
            return tuple(clamp(c + t) for c, t in zip(base, STATE_TINT[state]))
    return (255, 0, 255)


def main():
    row_size = (WIDTH * 3 + 3) & ~3
    data = bytearray()
    for y in reversed(range(HEIGHT)):  # bottom-up rows
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(sys.argv[1], "wb") as out:
        out.write(header + info + data)


if __name__ == "__main__":
    main()
