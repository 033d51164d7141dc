#!/usr/bin/env python3
"""Draws the application icon (a ferry carrying rows of a table across the water) and writes
rowferry-N.png for every size the program ships, plus rowferry.ico for Windows builds.

Only the standard library is used: the picture is computed at 512 pixels with 4x4 samples per
pixel, and the smaller images are box-filtered from it, so every size stays sharp and the files
are reproducible. Run it from any folder; it writes beside itself.
"""

import math
import os
import struct
import zlib

SIZES = (16, 32, 48, 64, 128, 256, 512)
BIG = 512
SAMPLES = 4  # per axis

BACK_TOP = (0x1E, 0x6F, 0xC8)
BACK_BOTTOM = (0x0B, 0x3C, 0x7A)
WATER = (0x5C, 0xC8, 0xF0)
HULL = (0xFF, 0xFF, 0xFF)
ROW_COLOURS = ((0xFF, 0xC1, 0x3B), (0xFF, 0xE0, 0x8A), (0xFF, 0xC1, 0x3B))


def inside_rounded_square(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def inside_hull(x, y):
    # A trapezoid: wide deck, narrower keel, with a raised bow on the right.
    top, bottom = 300.0, 372.0
    if y < top or y > bottom:
        return False
    t = (y - top) / (bottom - top)
    left = 92.0 + 40.0 * t
    right = 430.0 - 36.0 * t
    return left <= x <= right


def inside_bow(x, y):
    # Triangle rising from the deck at the front of the ship.
    return 380.0 <= x <= 440.0 and y <= 300.0 and y >= 300.0 - (x - 380.0) * 0.9


def row_box(index):
    """Left, top, right and bottom of the table row stacked index-th on the deck."""
    height = 30.0
    gap = 10.0
    bottom = 294.0 - index * (height + gap)
    return 132.0 + index * 12.0, bottom - height, 352.0 - index * 12.0, bottom


def inside_row(x, y, index):
    # Three table rows stacked on the deck as cargo.
    left, top, right, bottom = row_box(index)
    return inside_rounded_square(x, y, left, top, right, bottom, 6.0)


def inside_row_divider(x, y, index):
    left, top, right, bottom = row_box(index)
    width = right - left
    for k in (1, 2):
        dx = left + width * k / 3.0
        if abs(x - dx) <= 3.0 and top + 5 <= y <= bottom - 5:
            return True
    return False


def inside_wave(x, y, base, amplitude, thickness):
    centre = base + amplitude * math.sin(x / 512.0 * math.pi * 6.0)
    return abs(y - centre) <= thickness


def colour_at(x, y):
    """Colour and alpha (0..1) of one sample of the 512-pixel picture."""
    if not inside_rounded_square(x, y, 16.0, 16.0, 496.0, 496.0, 96.0):
        return (0, 0, 0), 0.0
    t = (y - 16.0) / 480.0
    colour = tuple(BACK_TOP[i] + (BACK_BOTTOM[i] - BACK_TOP[i]) * t for i in range(3))
    for index in range(3):
        if inside_row(x, y, index):
            colour = ROW_COLOURS[index]
            if inside_row_divider(x, y, index):
                colour = BACK_BOTTOM
    if inside_hull(x, y) or inside_bow(x, y):
        colour = HULL
    if inside_wave(x, y, 400.0, 10.0, 9.0) or inside_wave(x + 40.0, y, 440.0, 10.0, 9.0):
        colour = WATER
    return colour, 1.0


def render_big():
    """RGBA floats of the 512-pixel picture, premultiplied."""
    pixels = []
    step = 1.0 / SAMPLES
    for py in range(BIG):
        row = []
        for px in range(BIG):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    (cr, cg, cb), ca = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            n = SAMPLES * SAMPLES
            row.append((r / n, g / n, b / n, a / n))
        pixels.append(row)
    return pixels


def downscale(pixels, size):
    factor = BIG // size
    out = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0.0
            for yy in range(y * factor, (y + 1) * factor):
                src = pixels[yy]
                for xx in range(x * factor, (x + 1) * factor):
                    pr, pg, pb, pa = src[xx]
                    r += pr
                    g += pg
                    b += pb
                    a += pa
            n = factor * factor
            row.append((r / n, g / n, b / n, a / n))
        out.append(row)
    return out


def png_bytes(pixels):
    size = len(pixels)
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            if a > 0:
                raw += bytes((round(min(255.0, r / a)), round(min(255.0, g / a)),
                              round(min(255.0, b / a)), round(a * 255.0)))
            else:
                raw += b"\0\0\0\0"

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico_bytes(images):
    # Every entry holds a PNG; sizes of 256 and more are written as 0, as the format wants.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, png in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    big = render_big()
    images = []
    for size in SIZES:
        png = png_bytes(big if size == BIG else downscale(big, size))
        with open(os.path.join(here, "rowferry-%d.png" % size), "wb") as f:
            f.write(png)
        images.append((size, png))
    with open(os.path.join(here, "rowferry.ico"), "wb") as f:
        f.write(ico_bytes(images))


if __name__ == "__main__":
    main()
