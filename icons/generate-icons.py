#!/usr/bin/env python3
"""Draws the Corvale Studio application mark and writes every PNG size we ship.

The mark is the start page's emblem (app-shell/index.html.in): a hexagonal "C" built from
three facets - a violet top, a silver east piece and a deep violet base - each filled
with the same linear gradient as in the SVG, outlined by the faint light edge stroke.
It sits on a dark rounded tile (#09080c) lit from behind by the emblem's violet glow.

Shapes are polygons in the SVG's 1024-unit viewBox. Pixels near any edge are
supersampled with the full colour evaluated per sample (so facets that share an edge
leave no seam); the rest are filled from their centre, which keeps the large sizes quick
in plain Python.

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

SUPERSAMPLES = 6  # per axis, for pixels that straddle an edge


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def stops(*pairs):
    return [(offset, hex_colour(colour)) for offset, colour in pairs]


# ---- emblem, in the start page's viewBox units (0..1024) -------------------------------

VIEWBOX_CENTRE = 512.0
EMBLEM_HEIGHT = 880.0  # y 72..952

OUTLINE = [(131, 292), (512, 72), (893, 292), (893, 428), (696, 428), (696, 406),
           (512, 300), (328, 406), (328, 618), (512, 724), (696, 618), (696, 596),
           (893, 596), (893, 732), (512, 952), (131, 732)]


class Facet:
    """One filled piece of the emblem with its objectBoundingBox linear gradient."""

    def __init__(self, points, start, end, colour_stops):
        self.points = points
        self.edges = closed_edges(points)
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.box = (min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys))
        self.start, self.end, self.stops = start, end, colour_stops

    def colour(self, x, y):
        bx, by, bw, bh = self.box
        return gradient_colour(self.stops, gradient_offset((x - bx) / bw, (y - by) / bh,
                                                           self.start, self.end))


def closed_edges(points):
    return [(points[i], points[(i + 1) % len(points)]) for i in range(len(points))]


# Later facets paint over earlier ones, as in the SVG's document order.
FACETS = [
    Facet([(131, 292), (512, 72), (893, 292), (893, 428), (696, 428), (696, 406),
           (512, 300), (328, 406)],
          (0, 0), (1, 1), stops((0, "#f1e8ff"), (.55, "#c4a3f7"), (1, "#9d72ea"))),
    Facet([(893, 596), (893, 732), (512, 952), (512, 724), (696, 618), (696, 596)],
          (1, 0), (0, 1), stops((0, "#e4e0ee"), (.6, "#a79fc0"), (1, "#6f6690"))),
    Facet([(512, 952), (131, 732), (131, 292), (328, 406), (328, 618), (512, 724)],
          (0, 0), (.6, 1), stops((0, "#8a5ae6"), (.6, "#5b32b3"), (1, "#351c74"))),
]

OUTLINE_EDGES = closed_edges(OUTLINE)
EDGE_BOX = (131, 72, 762, 880)
EDGE_STOPS = stops((0, "#ffffff"), (.5, "#dcc8ff"), (1, "#a77ff2"))
EDGE_OPACITY = 0.55
EDGE_WIDTH = 10.0  # viewBox units

# ---- tile -------------------------------------------------------------------------------

TILE_COLOUR = hex_colour("#09080c")
# The glow behind the start page emblem as (offset, colour, alpha) stops.
GLOW_STOPS = [(0.0, hex_colour("#8b5cf6"), 0.35), (0.55, hex_colour("#6d3fd0"), 0.14),
              (1.0, hex_colour("#6d3fd0"), 0.0)]
RIM_COLOUR = hex_colour("#b495f5")
RIM_OPACITY = 0.16


def geometry(size):
    """Layout in unit coordinates (0..1 across the icon). Small sizes get a larger
    emblem, less padding and a dimmer glow so the "C" and its opening stay readable at
    16 and 24 pixels; there the edge stroke would only wash the opening out, so it keeps
    its hairline width, while mid sizes widen it to about a pixel to hold the outline."""
    if size <= 24:
        margin, corner, height, bolden_px, edge_px, glow = 0.0, 0.20, 0.84, 0.0, 0.0, 0.55
    elif size <= 48:
        margin, corner, height, bolden_px, edge_px, glow = 0.03, 0.22, 0.70, 0.10, 0.9, 0.85
    else:
        margin, corner, height, bolden_px, edge_px, glow = 0.0625, 0.22, 0.62, 0.0, 0.0, 1.0
    px_per_unit = size * height / EMBLEM_HEIGHT
    return {
        "size": size,
        "margin": margin,
        "corner": corner,
        "px_per_unit": px_per_unit,
        "bolden": bolden_px / px_per_unit,
        "edge_half": max(EDGE_WIDTH, edge_px / px_per_unit) / 2.0,
        "glow_radius": (0.5 - margin) * 1.4,
        "glow_strength": glow,
        "rim": max(1.0 / size, 0.004),
    }


# ---- geometry helpers ------------------------------------------------------------------

def segment_distance(x, y, a, b):
    ax, ay = a
    dx, dy = b[0] - ax, b[1] - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def edges_distance(x, y, edges):
    return min(segment_distance(x, y, a, b) for a, b in edges)


def inside_polygon(x, y, points):
    inside = False
    px, py = points[-1]
    for qx, qy in points:
        if (qy > y) != (py > y) and x < px + (y - py) * (qx - px) / (qy - py):
            inside = not inside
        px, py = qx, qy
    return inside


def rounded_square_sd(x, y, g):
    """Signed distance to the rounded tile (negative inside)."""
    half = 0.5 - g["margin"]
    r = g["corner"] * (1.0 - 2.0 * g["margin"])
    qx = abs(x - 0.5) - (half - r)
    qy = abs(y - 0.5) - (half - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


# ---- paint -----------------------------------------------------------------------------

def gradient_offset(u, v, start, end):
    """Position along an SVG linear gradient given bounding-box coordinates (u, v)."""
    dx, dy = end[0] - start[0], end[1] - start[1]
    t = ((u - start[0]) * dx + (v - start[1]) * dy) / (dx * dx + dy * dy)
    return min(max(t, 0.0), 1.0)


def gradient_colour(colour_stops, t):
    for (o0, c0), (o1, c1) in zip(colour_stops, colour_stops[1:]):
        if t <= o1:
            return mix(c0, c1, (t - o0) / (o1 - o0))
    return colour_stops[-1][1]


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def tile_colour(x, y, g):
    """The dark tile with the violet glow behind the emblem (glow stops mix in
    premultiplied form, as CSS gradients do)."""
    t = min(math.hypot(x - 0.5, y - 0.5) / g["glow_radius"], 1.0)
    for (o0, c0, a0), (o1, c1, a1) in zip(GLOW_STOPS, GLOW_STOPS[1:]):
        if t <= o1:
            f = (t - o0) / (o1 - o0)
            strength = g["glow_strength"]
            alpha = (a0 + (a1 - a0) * f) * strength
            premultiplied = [(c0[i] * a0 + (c1[i] * a1 - c0[i] * a0) * f) * strength
                             for i in range(3)]
            return tuple(TILE_COLOUR[i] * (1.0 - alpha) + premultiplied[i] for i in range(3))
    return TILE_COLOUR


def to_viewbox(x, y, g):
    scale = g["size"] / g["px_per_unit"]  # viewBox units per icon unit
    return VIEWBOX_CENTRE + (x - 0.5) * scale, VIEWBOX_CENTRE + (y - 0.5) * scale


def emblem_paint(u, v, g, colour):
    """Paints the facets and the edge stroke at viewBox point (u, v) over colour."""
    bolden = g["bolden"]
    for facet in reversed(FACETS):
        if inside_polygon(u, v, facet.points) or (
                bolden > 0.0 and edges_distance(u, v, facet.edges) < bolden):
            colour = facet.colour(u, v)
            break
    distance = edges_distance(u, v, OUTLINE_EDGES)
    signed = -distance if inside_polygon(u, v, OUTLINE) else distance
    if abs(signed - bolden) < g["edge_half"]:
        bx, by, bw, bh = EDGE_BOX
        stroke = gradient_colour(EDGE_STOPS, gradient_offset((u - bx) / bw, (v - by) / bh,
                                                             (0, 0), (1, 1)))
        colour = mix(colour, stroke, EDGE_OPACITY)
    return colour


def sample(x, y, g):
    """Colour and coverage (0 or 1) of one point of the icon."""
    sd = rounded_square_sd(x, y, g)
    if sd >= 0.0:
        return (0.0, 0.0, 0.0), 0.0
    colour = tile_colour(x, y, g)
    if sd > -g["rim"]:
        colour = mix(colour, RIM_COLOUR, RIM_OPACITY)
    u, v = to_viewbox(x, y, g)
    return emblem_paint(u, v, g, colour), 1.0


def near_edge(x, y, g):
    """Whether pixel centre (x, y) may straddle any edge and needs supersampling."""
    pixel = 1.0 / g["size"]
    sd = rounded_square_sd(x, y, g)
    if abs(sd) < pixel or abs(sd + g["rim"]) < pixel:
        return True
    u, v = to_viewbox(x, y, g)
    reach = g["bolden"] + g["edge_half"] + 1.0 / g["px_per_unit"]
    if not (131 - reach < u < 893 + reach and 72 - reach < v < 952 + reach):
        return False
    return any(edges_distance(u, v, facet.edges) < reach for facet in FACETS)


def render_pixel(px, py, g):
    size = g["size"]
    if not near_edge((px + 0.5) / size, (py + 0.5) / size, g):
        return sample((px + 0.5) / size, (py + 0.5) / size, g)
    n = SUPERSAMPLES
    total = [0.0, 0.0, 0.0]
    covered = 0
    for sy in range(n):
        y = (py + (sy + 0.5) / n) / size
        for sx in range(n):
            colour, alpha = sample((px + (sx + 0.5) / n) / size, y, g)
            if alpha:
                covered += 1
                for i in range(3):
                    total[i] += colour[i]
    if not covered:
        return (0.0, 0.0, 0.0), 0.0
    return tuple(c / covered for c in total), covered / (n * n)


def render(size):
    """Returns the image as rows of RGBA bytes."""
    g = geometry(size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            colour, alpha = render_pixel(px, py, g)
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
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
