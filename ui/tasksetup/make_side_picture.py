#!/usr/bin/env python3
"""Writes the side picture of the task settings dialog: a 155 x 275 BMP of 24 bits, a shaded
band with a shield, so the dialog has a picture of its own without a binary in the repository."""
import struct
import sys

WIDTH, HEIGHT = 155, 275


def pixel(x, y):
    # Blue to pale grey from top to bottom, a lighter shield in the middle.
    t = y / (HEIGHT - 1)
    r, g, b = int(40 + 180 * t), int(70 + 160 * t), int(140 + 90 * t)
    cx, top, bottom = WIDTH / 2, 90, 200
    if top <= y <= bottom:
        half = 45 if y < 150 else 45 * (bottom - y) / (bottom - 150)
        if abs(x - cx) <= half:
            r, g, b = min(255, r + 70), min(255, g + 70), min(255, b + 60)
    return b, g, r


def main(path):
    row_bytes = (WIDTH * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(WIDTH):
            row += bytes(pixel(x, y))
        row += bytes(row_bytes - len(row))
        pixels += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


if __name__ == "__main__":
    main(sys.argv[1])
