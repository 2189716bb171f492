#!/usr/bin/env python3
"""Draws the program's icon and writes res/kestrel.ico.

The icon is a signal mark: an orange dot sending two arcs upwards, on a dark blue
rounded square. It holds a 32x32 and a 16x16 image, each a 32-bit bitmap with alpha
and its AND mask. Only the standard library is used and the output is the same on
every run, so the committed .ico can always be regenerated:

    python3 res/make_icon.py
"""

import math
import os
import struct

BACKGROUND = (0x22, 0x3A, 0x5E)
ORANGE = (0xE8, 0x7D, 0x1E)
CREAM = (0xF6, 0xE7, 0xC8)
SUPERSAMPLE = 4


def in_rounded_square(x, y):
    radius = 0.2
    cx = min(max(x, radius), 1.0 - radius)
    cy = min(max(y, radius), 1.0 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def in_arc(x, y, radius, width):
    dx, dy = x - 0.5, 0.74 - y
    distance = math.hypot(dx, dy)
    if abs(distance - radius) > width / 2 or dy <= 0:
        return False
    return abs(math.degrees(math.atan2(dx, dy))) <= 50


def colour_at(x, y):
    """Colour of the point (x, y) of the unit square, or None outside the icon."""
    if not in_rounded_square(x, y):
        return None
    if math.hypot(x - 0.5, y - 0.74) <= 0.1:
        return ORANGE
    if in_arc(x, y, 0.27, 0.09):
        return ORANGE
    if in_arc(x, y, 0.45, 0.09):
        return CREAM
    return BACKGROUND


def pixel(size, px, py):
    """Averages SUPERSAMPLE x SUPERSAMPLE samples of one pixel: (b, g, r, a)."""
    totals = [0, 0, 0]
    covered = 0
    for sy in range(SUPERSAMPLE):
        for sx in range(SUPERSAMPLE):
            x = (px + (sx + 0.5) / SUPERSAMPLE) / size
            y = (py + (sy + 0.5) / SUPERSAMPLE) / size
            colour = colour_at(x, y)
            if colour is None:
                continue
            covered += 1
            for i in range(3):
                totals[i] += colour[i]
    if covered == 0:
        return (0, 0, 0, 0)
    r, g, b = (round(t / covered) for t in totals)
    return (b, g, r, round(255 * covered / SUPERSAMPLE**2))


def bitmap(size):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA rows, bottom-up AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    mask_stride = ((size + 31) // 32) * 4
    for py in reversed(range(size)):
        pixels = [pixel(size, px, py) for px in range(size)]
        rows.append(b"".join(struct.pack("<BBBB", *p) for p in pixels))
        mask = bytearray(mask_stride)
        for px, p in enumerate(pixels):
            if p[3] == 0:
                mask[px // 8] |= 0x80 >> (px % 8)
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def icon_file(sizes):
    images = [bitmap(size) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b"".join(images)


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kestrel.ico")
    with open(path, "wb") as out:
        out.write(icon_file([32, 16]))


if __name__ == "__main__":
    main()
