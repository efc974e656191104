#!/usr/bin/python3
"""Writes QnLite's background picture qn32_s1.bmp: 368 x 1158 pixels, 24 bits, uncompressed.

The strip holds the window backgrounds (rows 0-507) and the button faces below them, each face
row with its four states side by side (normal, pushed, disabled, disabled and on). Every face
carries its button's symbol, drawn from the shapes below (edges smoothed by 4 x 4 samples a
pixel). This script is the pictures' source: change a shape here and rebuild. Usage:
make_lite_picture.py OUT.bmp
"""
import struct
import sys

WIDTH, HEIGHT = 368, 1158
SAMPLES = 4


# ---- shapes: functions of (u, v), both -1..1 across the face, v downwards ----

def box(u, v, left, top, right, bottom):
    return left <= u <= right and top <= v <= bottom


def disc(u, v, cu, cv, r):
    return (u - cu) ** 2 + (v - cv) ** 2 <= r * r


def ring(u, v, cu, cv, outer, inner):
    d = (u - cu) ** 2 + (v - cv) ** 2
    return inner * inner <= d <= outer * outer


def bar(u, v, au, av, bu, bv, half):
    # A stroke from a to b, half wide.
    du, dv = bu - au, bv - av
    t = max(0.0, min(1.0, ((u - au) * du + (v - av) * dv) / (du * du + dv * dv)))
    return (u - au - t * du) ** 2 + (v - av - t * dv) ** 2 <= half * half


def triangle(u, v, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (v - p[1]) - (q[1] - p[1]) * (u - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def play(u, v):
    return triangle(u, v, (-0.38, -0.5), (0.52, 0.0), (-0.38, 0.5))


def pause(u, v):
    return box(u, v, -0.4, -0.45, -0.12, 0.45) or box(u, v, 0.12, -0.45, 0.4, 0.45)


def stop(u, v):
    return box(u, v, -0.4, -0.4, 0.4, 0.4)


def results(u, v):
    # A list: three bullets with their lines.
    return any(box(u, v, -0.55, y - 0.1, -0.33, y + 0.1) or box(u, v, -0.2, y - 0.08, 0.55, y + 0.08)
               for y in (-0.38, 0.0, 0.38))


def drive(u, v):
    # A hard drive: its case with a light and a slot.
    body = box(u, v, -0.62, -0.28, 0.62, 0.3)
    light = disc(u, v, 0.38, 0.02, 0.1)
    slot = box(u, v, -0.45, -0.02, 0.1, 0.06)
    return body and not light and not slot


def diskette(u, v):
    body = box(u, v, -0.5, -0.5, 0.5, 0.5) and not (u - v > 0.75)
    shutter = box(u, v, -0.22, -0.5, 0.22, -0.14) and not box(u, v, 0.02, -0.42, 0.14, -0.22)
    label = box(u, v, -0.32, 0.08, 0.32, 0.5)
    return body and not shutter and not label


def globe(u, v):
    r = 0.52
    return (ring(u, v, 0, 0, r, r - 0.11) or
            (disc(u, v, 0, 0, r) and (abs(v) < 0.055 or abs(u) < 0.055 or
                                       abs((u / 0.26) ** 2 + (v / r) ** 2 - 1) < 0.22)))


def cd(u, v):
    return ring(u, v, 0, 0, 0.55, 0.14) and not ring(u, v, 0, 0, 0.36, 0.3)


def folder(u, v):
    tab = box(u, v, -0.58, -0.42, -0.08, -0.22)
    body = box(u, v, -0.58, -0.28, 0.58, 0.42)
    return tab or body


def shield(u, v):
    if v < -0.5 or v > 0.55:
        return False
    half = 0.46 if v <= 0.05 else 0.46 * (0.55 - v) / 0.5
    inner = box(u, v, -0.05, -0.3, 0.05, 0.2) or box(u, v, -0.25, -0.1, 0.25, 0.0)
    return abs(u) <= half and not inner


def menu(u, v):
    return any(box(u, v, -0.6, y - 0.13, 0.6, y + 0.13) for y in (-0.6, 0.0, 0.6))


def question(u, v):
    arc = ring(u, v, 0, -0.22, 0.38, 0.18) and not (v > -0.22 and u < 0)
    stem = box(u, v, -0.1, 0.02, 0.1, 0.26) or bar(u, v, 0.28, -0.05, 0.0, 0.1, 0.1)
    return arc or stem or disc(u, v, 0, 0.5, 0.12)


def shrink(u, v):
    # The compact strip: a window squeezed to a bar.
    frame = box(u, v, -0.55, -0.5, 0.55, 0.5) and not box(u, v, -0.38, -0.33, 0.38, 0.33)
    return frame or box(u, v, -0.55, -0.1, 0.55, 0.1)


def minimize(u, v):
    return box(u, v, -0.5, 0.2, 0.5, 0.42)


def close(u, v):
    return bar(u, v, -0.45, -0.45, 0.45, 0.45, 0.1) or bar(u, v, -0.45, 0.45, 0.45, -0.45, 0.1)


GREEN, AMBER, RED, NAVY = (20, 130, 45), (205, 125, 0), (195, 30, 30), (25, 50, 120)

# (top row, face size, symbol, symbol colour) of every face row; a button reads its row.
FACES = [
    (508, 64, play, GREEN), (572, 64, pause, AMBER), (636, 64, stop, RED), (700, 64, results, NAVY),
    (768, 40, drive, NAVY), (808, 40, diskette, NAVY), (848, 40, globe, NAVY), (888, 40, cd, NAVY),
    (928, 40, folder, NAVY), (968, 40, shield, NAVY),
    (1018, 16, close, NAVY), (1034, 16, minimize, NAVY), (1050, 16, shrink, NAVY),
    (1066, 16, question, NAVY),
    (1088, 16, play, GREEN), (1104, 16, pause, AMBER), (1120, 16, stop, RED),
    (1138, 16, menu, NAVY),
]


def clamp(v):
    return max(0, min(255, int(round(v))))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def face_pixel(fx, fy, size, state, symbol, colour):
    pushed = state in (1, 3)
    disabled = state >= 2
    # The face: a light gradient with a raised (or, pushed, sunken) edge.
    t = fy / (size - 1)
    face = mix((236, 242, 252), (176, 194, 226), t) if not pushed else \
        mix((160, 178, 212), (200, 214, 238), t)
    light, dark = ((255, 255, 255), (70, 88, 130)) if not pushed else ((70, 88, 130), (230, 236, 248))
    if fx == 0 or fy == 0:
        face = light
    elif fx == size - 1 or fy == size - 1:
        face = dark
    if disabled:
        face = mix(face, (190, 190, 196), 0.55)
    if 0 < fx < size - 1 and 0 < fy < size - 1:
        # Pushed, the symbol moves a pixel down and right.
        shift = 1 if pushed else 0
        scale = 0.7 if size > 16 else 0.88
        hits = 0
        for sy in range(SAMPLES):
            for sx in range(SAMPLES):
                x = fx - shift + (sx + 0.5) / SAMPLES
                y = fy - shift + (sy + 0.5) / SAMPLES
                # The symbol fills the middle of the face (more of a small one).
                u = (x / size * 2 - 1) / scale
                v = (y / size * 2 - 1) / scale
                hits += symbol(u, v)
        ink = colour if not disabled else (128, 128, 136)
        face = mix(face, ink, hits / (SAMPLES * SAMPLES))
    return tuple(clamp(c) for c in face)


def background(x, y):
    # A blue gradient above, a calmer one for the panel, the compact strip.
    if y < 220:
        return (40 + y // 4, 70 + y // 3, 140 + y // 3)
    if y < 480:
        return (200, 210, 225 - (y - 220) // 10)
    if y < 508:
        return (30, 60 + x // 8, 120)
    return (255, 0, 255)


def main():
    pixels = [[background(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    for top, size, symbol, colour in FACES:
        for state in range(4):
            for fy in range(size):
                for fx in range(size):
                    pixels[top + fy][state * size + fx] = face_pixel(fx, fy, size, state, symbol,
                                                                     colour)
    row_size = (WIDTH * 3 + 3) & ~3
    data = bytearray()
    for y in reversed(range(HEIGHT)):  # bottom-up rows
        row = bytearray()
        for r, g, b in pixels[y]:
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(sys.argv[1], "wb") as out:
        out.write(header + info + data)


if __name__ == "__main__":
    main()
