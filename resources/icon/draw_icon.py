#!/usr/bin/env python3
"""Draws vaultkeep's icon (resource 128) and writes it as ../vaultkeep.ico.

The picture is a safe door seen from the front: a rounded navy body, a steel door, and a gold
handle wheel (ring, four spokes, hub); at 16 pixels only the body, the ring and the hub remain. Shapes are given in
unit coordinates (0..1, y down) and rasterised with 8x8 supersampling, so every size is drawn
from the same description rather than scaled from another image.

Run: python3 draw_icon.py   (no libraries beyond Python's own)
"""
import math
import struct
from pathlib import Path

# (size, bits per pixel): the 32-pixel image is 24-bit, the others carry an alpha channel.
IMAGES = [(16, 32), (24, 32), (32, 24), (48, 32), (128, 32)]
SAMPLES = 8

NAVY = (0x1D, 0x3A, 0x5F)
EDGE = (0x0E, 0x1F, 0x35)
STEEL = (0x5B, 0x7D, 0xA3)
GOLD = (0xF2, 0xC1, 0x3D)


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def bar(x, y, angle, length, half_width):
    """A spoke from the centre outwards at `angle`."""
    dx, dy = x - 0.5, y - 0.5
    along = dx * math.cos(angle) + dy * math.sin(angle)
    across = -dx * math.sin(angle) + dy * math.cos(angle)
    return 0 <= along <= length and abs(across) <= half_width


def colour_at(x, y, size):
    """The colour of the picture at a unit point, or None outside it (transparent)."""
    r = math.hypot(x - 0.5, y - 0.5)
    if not rounded_rect(x, y, 0.03, 0.03, 0.97, 0.97, 0.16):
        return None
    if size <= 16:
        # At 16 pixels: body, a wide gold ring and its hub only; spokes and the door's
        # frame would merge into one blot.
        colour = NAVY if rounded_rect(x, y, 0.09, 0.09, 0.91, 0.91, 0.12) else EDGE
        if 0.21 <= r <= 0.34 or r <= 0.08:
            colour = GOLD
        return colour
    colour = EDGE
    if rounded_rect(x, y, 0.08, 0.08, 0.92, 0.92, 0.12):
        colour = NAVY
    if rounded_rect(x, y, 0.16, 0.16, 0.84, 0.84, 0.08):
        colour = STEEL
    if 0.21 <= r <= 0.30:
        colour = GOLD
    for k in range(4):
        if bar(x, y, math.pi / 4 + k * math.pi / 2, 0.36, 0.035):
            colour = GOLD
    if r <= 0.08:
        colour = GOLD
    return colour


def render(size):
    """Rows top-down of (r, g, b, a)."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size, size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / SAMPLES ** 2),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bmp_image(size, bits):
    """The icon image as ICO stores it: BITMAPINFOHEADER, colour rows, then the AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, a in row:
            if bits == 32:
                line += bytes((b, g, r, a))
            elif a >= 128:
                line += bytes((b, g, r))
            else:
                line += bytes((0, 0, 0))
        line += b"\0" * (-len(line) % 4)
        colour += line
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray((size + 7) // 8)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        line += b"\0" * (-len(line) % 4)
        mask += line
    return header + bytes(colour) + bytes(mask)


def main():
    images = [(size, bits, bmp_image(size, bits)) for size, bits in IMAGES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    target = Path(__file__).resolve().parent.parent / "vaultkeep.ico"
    target.write_bytes(out)
    print(f"wrote {target} ({len(out)} bytes)")


if __name__ == "__main__":
    main()
