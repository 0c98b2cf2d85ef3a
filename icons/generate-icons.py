#!/usr/bin/env python3
"""Draws the Corvale Studio application mark and writes every PNG size we ship.

The mark: a rounded square in a teal-to-indigo gradient, a light open "C" ring with
round ends, and an amber dot sitting in the ring's opening. Shapes are signed-distance
functions; pixels near an edge are supersampled, the rest are filled directly, so the
large sizes stay quick in plain Python.

Standard library only. Run from anywhere: python3 icons/generate-icons.py
The output is deterministic, so regenerating leaves unchanged files byte-identical.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# Output file (relative to this folder) -> edge length in pixels.
OUTPUTS = {
    "16x16.png": 16,
    "24x24.png": 24,
    "32x32.png": 32,
    "48x48.png": 48,
    "64x64.png": 64,
    "128x128.png": 128,
    "128x128@2x.png": 256,
    "256x256.png": 256,
    "icon.png": 512,
    os.path.join("..", "app-shell", "icon.png"): 512,
}

GRADIENT_START = (18, 132, 140)  # deep teal, top left
GRADIENT_END = (40, 38, 122)  # indigo, bottom right
RING_COLOUR = (236, 250, 247)
DOT_COLOUR = (255, 184, 76)

SUPERSAMPLES = 5  # per axis, for pixels that straddle an edge


def geometry(size):
    """Shape parameters in unit coordinates. Small sizes get bolder strokes and less
    padding so the mark stays readable at 16 and 24 pixels."""
    small = size <= 24
    return {
        "margin": 0.0 if small else (0.03 if size <= 48 else 0.0625),
        "corner": 0.20 if small else 0.22,
        "ring_radius": 0.245 if small else 0.235,
        "ring_half_width": 0.085 if small else 0.062,
        "gap_half_angle": math.radians(48 if small else 44),
        "dot_radius": 0.085 if small else 0.066,
    }


def rounded_square_sd(x, y, g):
    """Signed distance to the rounded background square (negative inside)."""
    half = 0.5 - g["margin"]
    r = g["corner"] * (1.0 - 2.0 * g["margin"])
    qx = abs(x - 0.5) - (half - r)
    qy = abs(y - 0.5) - (half - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def ring_sd(x, y, g):
    """Signed distance to the open ring: an arc around the centre, open towards +x,
    stroked with round caps."""
    dx, dy = x - 0.5, y - 0.5
    angle = abs(math.atan2(dy, dx))
    r = g["ring_radius"]
    gap = g["gap_half_angle"]
    if angle >= gap:
        centre_line = abs(math.hypot(dx, dy) - r)
    else:
        cx, cy = r * math.cos(gap), r * math.sin(gap)
        centre_line = math.hypot(dx - cx, abs(dy) - cy)
    return centre_line - g["ring_half_width"]


def dot_sd(x, y, g):
    return math.hypot(x - 0.5 - g["ring_radius"], y - 0.5) - g["dot_radius"]


def coverage(sd_fn, px, py, size, g):
    """Fraction of pixel (px, py) inside the shape."""
    pixel = 1.0 / size
    centre = sd_fn((px + 0.5) * pixel, (py + 0.5) * pixel, g)
    if centre <= -pixel:
        return 1.0
    if centre >= pixel:
        return 0.0
    n = SUPERSAMPLES
    inside = 0
    for sy in range(n):
        y = (py + (sy + 0.5) / n) * pixel
        for sx in range(n):
            if sd_fn((px + (sx + 0.5) / n) * pixel, y, g) < 0.0:
                inside += 1
    return inside / (n * n)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def render(size):
    """Returns the image as rows of RGBA bytes."""
    g = geometry(size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            x, y = (px + 0.5) / size, (py + 0.5) / size
            alpha = coverage(rounded_square_sd, px, py, size, g)
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
            # Diagonal gradient with a soft light from the top.
            colour = mix(GRADIENT_START, GRADIENT_END, min(max((x + y) / 2.0, 0.0), 1.0))
            colour = mix(colour, (255, 255, 255), 0.10 * max(0.0, 1.0 - y * 2.2))
            colour = mix(colour, RING_COLOUR, coverage(ring_sd, px, py, size, g))
            colour = mix(colour, DOT_COLOUR, coverage(dot_sd, px, py, size, g))
            row += bytes(int(round(c)) for c in colour) + bytes([int(round(alpha * 255))])
        rows.append(bytes(row))
    return rows


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def write_if_changed(path, data):
    try:
        with open(path, "rb") as existing:
            if existing.read() == data:
                return False
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temp = path + ".tmp"
    with open(temp, "wb") as out:
        out.write(data)
    os.replace(temp, path)
    return True


def main():
    encoded = {}
    for name, size in OUTPUTS.items():
        if size not in encoded:
            encoded[size] = encode_png(render(size), size)
        path = os.path.normpath(os.path.join(HERE, name))
        state = "written" if write_if_changed(path, encoded[size]) else "unchanged"
        print(f"{os.path.relpath(path, os.path.dirname(HERE))}: {size}x{size} {state}")


if __name__ == "__main__":
    main()
