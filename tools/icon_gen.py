#!/usr/bin/python3
"""Draws the tray images, the window icon, the packaging icon set and the logo mark.

Run from anywhere: `/usr/bin/python3 tools/icon_gen.py [--preview]`. Standard library only.
`--hicolor DIR` writes only the app icon for the hicolor theme under DIR (the build does this).
Shapes are outlines of lines and circular arcs on a 32-unit grid; each is rasterised with exact
horizontal coverage over 16 sub-rows per pixel, so edges are anti-aliased and the output is
byte-for-byte reproducible. The same outlines are written as the SVG path of the mark.
"""

import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(ROOT, "icons")

GRID = 32.0
CREAM = (247, 241, 232)
ROSE = (185, 107, 99)
DOTS = {
    "grey": (138, 125, 117),
    "green": (79, 107, 80),
    "yellow": (164, 123, 58),
    "red": (168, 84, 58),
}
TILE_RADIUS = 3.0
DOT_CENTRE = (24.5, 24.5)
DOT_RADIUS = 5.0
SUB_ROWS = 16


class Outline:
    """Closed contours of lines and arcs, kept both as SVG path data and as polygons."""

    def __init__(self):
        self.svg = []
        self.polygons = []
        self._pen = None

    def _fmt(self, v):
        text = f"{v:.3f}".rstrip("0").rstrip(".")
        return "0" if text == "-0" else text

    def move(self, x, y):
        self.polygons.append([(x, y)])
        self.svg.append(f"M{self._fmt(x)} {self._fmt(y)}")
        self._pen = (x, y)

    def line(self, x, y):
        self.polygons[-1].append((x, y))
        self.svg.append(f"L{self._fmt(x)} {self._fmt(y)}")
        self._pen = (x, y)

    def arc(self, cx, cy, r, start, end):
        """Arc around (cx, cy) from angle `start` to `end` (degrees, y down: positive turns
        clockwise on screen). The pen must stand at the arc's start."""
        sweep = end - start
        steps = max(8, int(abs(sweep) / 3))
        for i in range(1, steps + 1):
            a = math.radians(start + sweep * i / steps)
            self.polygons[-1].append((cx + r * math.cos(a), cy + r * math.sin(a)))
        ex, ey = self.polygons[-1][-1]
        # SVG arcs of 360 degrees vanish: split them in two.
        pieces = 2 if abs(sweep) > 180 else 1
        for k in range(1, pieces + 1):
            a = math.radians(start + sweep * k / pieces)
            px, py = cx + r * math.cos(a), cy + r * math.sin(a)
            large = 1 if abs(sweep) / pieces > 180 else 0
            flag = 1 if sweep > 0 else 0
            self.svg.append(
                f"A{self._fmt(r)} {self._fmt(r)} 0 {large} {flag} {self._fmt(px)} {self._fmt(py)}")
        self._pen = (ex, ey)

    def close(self):
        self.svg.append("Z")

    def circle(self, cx, cy, r, clockwise=True):
        self.move(cx + r, cy)
        self.arc(cx, cy, r, 0, 360 if clockwise else -360)
        self.close()

    def rounded_rect(self, x0, y0, x1, y1, r):
        self.move(x0 + r, y0)
        self.line(x1 - r, y0)
        self.arc(x1 - r, y0 + r, r, -90, 0)
        self.line(x1, y1 - r)
        self.arc(x1 - r, y1 - r, r, 0, 90)
        self.line(x0 + r, y1)
        self.arc(x0 + r, y1 - r, r, 90, 180)
        self.line(x0, y0 + r)
        self.arc(x0 + r, y0 + r, r, 180, 270)
        self.close()

    def path_data(self):
        return " ".join(self.svg)


def mark_outline():
    """The logo mark: a bold lower-case q, its stem cut at a slant. Edges sit on whole pixels
    at 32 px where they run straight. Clockwise contours fill, counter-clockwise ones cut."""
    o = Outline()
    cx, cy = 10.5, 12.5
    o.circle(cx, cy, 7.5, clockwise=True)
    o.circle(cx, cy, 3.5, clockwise=False)
    # The stem continues the bowl's right side down to a rounded foot that keeps 1.5 px from
    # the status dot.
    left, right, top, slant, foot = 14.0, 18.0, 5.0, 2.0, 26.0
    half = (right - left) / 2
    o.move(left, top + slant)
    o.line(right, top)
    o.line(right, foot)
    o.arc(left + half, foot, half, 0, 180)
    o.close()
    return o


def tile_outline():
    o = Outline()
    o.rounded_rect(0, 0, GRID, GRID, TILE_RADIUS)
    return o


def dot_outline():
    o = Outline()
    o.circle(DOT_CENTRE[0], DOT_CENTRE[1], DOT_RADIUS)
    return o


def coverage(outline, size):
    """Fraction of each pixel inside the outline (nonzero rule), rows of floats."""
    scale = size / GRID
    edges = []
    for poly in outline.polygons:
        pts = [(x * scale, y * scale) for x, y in poly]
        for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1]):
            if y0 != y1:
                edges.append((x0, y0, x1, y1))
    rows = []
    weight = 1.0 / SUB_ROWS
    for py in range(size):
        diff = [0.0] * (size + 2)
        row = [0.0] * (size + 1)
        for sub in range(SUB_ROWS):
            ys = py + (sub + 0.5) / SUB_ROWS
            crossings = []
            for x0, y0, x1, y1 in edges:
                if (y0 <= ys < y1) or (y1 <= ys < y0):
                    t = (ys - y0) / (y1 - y0)
                    crossings.append((x0 + t * (x1 - x0), 1 if y1 > y0 else -1))
            crossings.sort()
            winding = 0
            for i, (x, d) in enumerate(crossings):
                before = winding
                winding += d
                if before == 0 and winding != 0:
                    start = x
                elif before != 0 and winding == 0:
                    add_span(row, diff, max(0.0, start), min(float(size), x), weight)
        run = 0.0
        for x in range(size):
            run += diff[x]
            row[x] += run
        rows.append([min(1.0, max(0.0, v)) for v in row[:size]])
    return rows


def add_span(row, diff, a, b, weight):
    if b <= a:
        return
    ia, ib = int(a), int(b)
    if ia == ib:
        row[ia] += (b - a) * weight
        return
    row[ia] += (ia + 1 - a) * weight
    if ib < len(row):
        row[ib] += (b - ib) * weight
    diff[ia + 1] += weight
    diff[ib] -= weight


def mix(base, top, amount):
    return tuple(b + (t - b) * amount for b, t in zip(base, top))


def render(size, dot_colour=None):
    """RGBA rows: the cream tile, the rose mark and, when given, the status dot."""
    tile = coverage(tile_outline(), size)
    mark = coverage(mark_outline(), size)
    dot = coverage(dot_outline(), size) if dot_colour else None
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            colour = mix(CREAM, ROSE, mark[y][x])
            if dot:
                colour = mix(colour, dot_colour, dot[y][x])
            alpha = tile[y][x]
            row.append(tuple(int(round(c)) for c in colour) + (int(round(alpha * 255)),))
        pixels.append(row)
    return pixels


def png_bytes(pixels):
    """RGBA, 8 bits per channel, not interlaced; only IHDR, IDAT and IEND."""
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for px in row:
            raw.extend(px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico_bytes(images):
    """An ICO whose entries are PNG images (size, bytes); 256 is written as 0."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def mark_svg():
    o = mark_outline()
    xs = [x for poly in o.polygons for x, _ in poly]
    ys = [y for poly in o.polygons for _, y in poly]
    pad = 0.5
    x0, y0 = math.floor(min(xs)) - pad, math.floor(min(ys)) - pad
    w, h = math.ceil(max(xs)) + pad - x0, math.ceil(max(ys)) + pad - y0
    return (f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="{x0:g} {y0:g} {w:g} {h:g}">'
            f'<path fill="#b96b63" fill-rule="nonzero" d="{o.path_data()}"/></svg>\n')


def app_svg():
    """The app icon as the PNGs show it, without a status dot: cream tile, rose mark."""
    def hexa(rgb):
        return "#%02x%02x%02x" % rgb
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{GRID:g}" height="{GRID:g}" '
            f'viewBox="0 0 {GRID:g} {GRID:g}">'
            f'<path fill="{hexa(CREAM)}" d="{tile_outline().path_data()}"/>'
            f'<path fill="{hexa(ROSE)}" fill-rule="nonzero" d="{mark_outline().path_data()}"/>'
            f'</svg>\n')


HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def write_hicolor(root, name="dev.quorvel.Tray"):
    """The theme's layout: NxN/apps/NAME.png for each size and scalable/apps/NAME.svg."""
    for size in HICOLOR_SIZES:
        folder = os.path.join(root, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        write(os.path.join(folder, f"{name}.png"), png_bytes(render(size)))
    folder = os.path.join(root, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, f"{name}.svg"), app_svg().encode())


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def preview(path):
    """Tray images and window icon at 400 % on light and dark, and at 100 % beside them."""
    icons = [render(32, c) for c in DOTS.values()] + [render(32)]
    zoom, gap = 4, 16
    cell = 32 * zoom
    width = gap + len(icons) * (cell + gap)
    backgrounds = [(255, 255, 255), (46, 42, 40)]
    height = gap + len(backgrounds) * (cell + gap + 32 + gap)
    canvas = [[(236, 236, 236)] * width for _ in range(height)]
    for band, bg in enumerate(backgrounds):
        top = gap + band * (cell + 32 + 2 * gap)
        for y in range(top - gap // 2, top + cell + 32 + gap + gap // 2):
            canvas[y] = [bg] * width
        for i, icon in enumerate(icons):
            left = gap + i * (cell + gap)
            for y in range(cell):
                for x in range(cell):
                    canvas[top + y][left + x] = over(icon[y // zoom][x // zoom], bg)
            small_left = left + (cell - 32) // 2
            for y in range(32):
                for x in range(32):
                    canvas[top + cell + gap + y][small_left + x] = over(icon[y][x], bg)
    write(path, png_bytes([[px + (255,) for px in row] for row in canvas]))


def over(px, bg):
    a = px[3] / 255
    return tuple(int(round(c * a + b * (1 - a))) for c, b in zip(px[:3], bg))


def main():
    args = sys.argv[1:]
    if "--hicolor" in args:
        write_hicolor(args[args.index("--hicolor") + 1])
        return
    os.makedirs(ICONS, exist_ok=True)
    for name, colour in DOTS.items():
        write(os.path.join(ICONS, f"tray-{name}.png"), png_bytes(render(32, colour)))
    app = {size: png_bytes(render(size)) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    write(os.path.join(ICONS, "window-icon.png"), app[32])
    write(os.path.join(ICONS, "32x32.png"), app[32])
    write(os.path.join(ICONS, "128x128.png"), app[128])
    write(os.path.join(ICONS, "128x128@2x.png"), app[256])
    write(os.path.join(ICONS, "icon.png"), app[512])
    write(os.path.join(ICONS, "icon.ico"),
          ico_bytes([(s, app[s]) for s in (16, 24, 32, 48, 64, 128, 256)]))
    write(os.path.join(ICONS, "mark.svg"), mark_svg().encode())
    if "--preview" in sys.argv[1:]:
        preview(os.path.join(ROOT, "docs", "artwork.png"))


if __name__ == "__main__":
    main()
