#!/usr/bin/env python3
"""Draws Brivel's icon (a box with a zip pull) at 16x16 and 32x32 and writes an .ico."""
import struct
import sys


def pixel(x, y, size):
    u, v = x / size, y / size
    if 0.12 <= u <= 0.88 and 0.18 <= v <= 0.90:        # the box
        if 0.44 <= u <= 0.56 and v <= 0.70:            # the zip line
            return (40, 40, 40, 255) if int(v * size) % 2 else (230, 230, 230, 255)
        if abs(u - 0.12) < 1 / size or abs(u - 0.88) < 1 / size or abs(v - 0.18) < 1 / size or abs(v - 0.90) < 1 / size:
            return (90, 60, 20, 255)
        return (216, 160, 64, 255)
    return (0, 0, 0, 0)


PALETTE = [(0, 0, 0), (90, 60, 20), (216, 160, 64), (40, 40, 40), (230, 230, 230)]


def image(size):
    """A 4-bit image with its AND mask: small, as every byte of the stub is downloaded."""
    colours, mask = [], []
    for y in reversed(range(size)):                     # bitmaps are stored bottom-up
        nibbles, bits = [], []
        for x in range(size):
            r, g, b, a = pixel(x, y, size)
            nibbles.append(PALETTE.index((r, g, b)) if a else 0)
            bits.append(0 if a else 1)
        colours.append(bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, size, 2)))
        row = bytes(int(''.join(map(str, bits[i:i + 8])), 2) for i in range(0, size, 8))
        mask.append(row + b'\0' * (-len(row) % 4))
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(bytes((b, g, r, 0)) for r, g, b in PALETTE + [(0, 0, 0)] * (16 - len(PALETTE)))
    return header + palette + b''.join(colours) + b''.join(mask)


sizes = (16, 32)
images = [image(s) for s in sizes]
out = struct.pack('<HHH', 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, data in zip(sizes, images):
    out += struct.pack('<BBBBHHII', s, s, 16, 0, 1, 4, len(data), offset)
    offset += len(data)
out += b''.join(images)
open(sys.argv[1], 'wb').write(out)
