#!/usr/bin/python3
"""Draws the tray images, the window icon, the packaging icon set and the logo mark.

Run from anywhere: `/usr/bin/python3 tools/icon_gen.py [--preview]`. Standard library only.
`--hicolor DIR` writes only the app icon for the hicolor theme under DIR (the build does this).
Shapes are outlines of lines and circular arcs on a 32-unit grid; each is rasterised with exact
horizontal coverage over 16 sub-rows per pixel, so edges are anti-aliased and the output is
byte-for-byte reproducible. The same outlines are written as the SVG path of the mark. The
tray images' status badge is laid out in pixels for each size it is drawn at (no scaling).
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
# Each state's badge: its colour and the sign inside it, so that the four read apart by shape
# and lightness alone (no agents: a hollow ring; fresh: a solid disc; attention: a disc with a
# light "!"; unreadable: a disc with a light cross).
STATES = {
    "grey": ((138, 125, 117), "ring"),
    "green": ((79, 107, 80), "disc"),
    "yellow": ((164, 123, 58), "bang"),
    "red": ((168, 84, 58), "cross"),
}
TRAY_SIZES = (16, 22, 24, 32, 48, 64)
WINDOW_SIZES = (16, 22, 24, 32, 48, 64, 128)
TILE_RADIUS = 3.0
# The badge in pixels at each tray size: centre (x = y), radius and the stroke of its sign,
# set by hand so that every stroke has crisp edges and the sign stays legible at 16 px.
BADGE = {
    16: (11.5, 4.25, 1),
    22: (17.0, 4.75, 2),
    24: (18.0, 5.0, 2),
    32: (24.5, 7.0, 3),
    48: (36.0, 10.0, 4),
    64: (48.5, 14.0, 5),
}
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


def badge_geometry(size):
    """Centre, radius and stroke of the badge in pixels at `size`; sizes between the drawn
    ones take the next smaller one's proportions."""
    if size in BADGE:
        return BADGE[size]
    base = max([s for s in BADGE if s <= size] or [min(BADGE)])
    c, r, w = BADGE[base]
    k = size / base
    return c * k, r * k, max(1, round(w * k))


def bar(o, x0, y0, x1, y1):
    """A clockwise rectangle."""
    o.move(x0, y0)
    o.line(x1, y0)
    o.line(x1, y1)
    o.line(x0, y1)
    o.close()


def slanted_bar(o, cx, cy, angle, half_length, half_width):
    """A clockwise rectangle around (cx, cy) along `angle` degrees."""
    ux, uy = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    vx, vy = -uy, ux
    pts = [(cx + a * half_length * ux + b * half_width * vx,
            cy + a * half_length * uy + b * half_width * vy)
           for a, b in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
    o.move(*pts[0])
    for p in pts[1:]:
        o.line(*p)
    o.close()


def sign_outline(sign, size):
    """The light sign cut out of the badge, in pixels; None for the plain disc. Straight edges
    fall on whole pixels; at small sizes the cross is a one-pixel staircase, which keeps its
    arms apart where anti-aliased slants would run together."""
    c, r, w = badge_geometry(size)
    o = Outline()
    if sign == "ring":
        o.circle(c, c, r - max(1.5, 0.75 * w))
    elif sign == "bang":
        top, bottom = round(c - r * 0.75), round(c + r * 0.75)
        dot_top = bottom - w
        bar(o, c - w / 2, top, c + w / 2, dot_top - max(1, round(w / 2)))
        bar(o, c - w / 2, dot_top, c + w / 2, bottom)
    elif sign == "cross" and w > 2:
        for angle in (45, 135):
            slanted_bar(o, c, c, angle, r * 0.62, w * 0.45)
    elif sign == "cross":
        # Pixel-aligned stairs: the cross spans a whole number of pixels of the centre's parity.
        span = math.floor(math.sqrt(2) * (r - 0.5))
        span -= (span - round(2 * c)) % 2
        left = c - span / 2
        for j in range(span):
            bar(o, left + j, left + j, left + j + 1, left + j + 1)
            bar(o, left + j, left + span - j - 1, left + j + 1, left + span - j)
    else:
        return None
    return o


def circle_px(c, r):
    o = Outline()
    o.circle(c, c, r)
    return o


def coverage(outline, size, units=GRID):
    """Fraction of each pixel inside the outline (nonzero rule), rows of floats. The outline's
    coordinates span `units` across the image."""
    scale = size / units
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


def render(size, state=None):
    """RGBA rows: the cream tile, the rose mark and, for a state, its badge in a light gap."""
    tile = coverage(tile_outline(), size)
    mark = coverage(mark_outline(), size)
    if state:
        hue, sign = STATES[state]
        c, r, _ = badge_geometry(size)
        gap = coverage(circle_px(c, r + max(0.75, round(size / GRID * 2) / 2)), size, size)
        disc = coverage(circle_px(c, r), size, size)
        cut_outline = sign_outline(sign, size)
        cut = coverage(cut_outline, size, size) if cut_outline else None
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            colour = mix(CREAM, ROSE, mark[y][x])
            if state:
                colour = mix(colour, CREAM, gap[y][x])
                fill = disc[y][x] - (cut[y][x] if cut else 0.0)
                colour = mix(colour, hue, max(0.0, fill))
            alpha = tile[y][x]
            row.append(tuple(int(round(v)) for v in colour) + (int(round(alpha * 255)),))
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


# The symbolic icons' badge on the 32-unit grid: smaller than the colour one, so that a clear
# unit stays between it and the mark's stem without a light gap to set it off.
SYMBOLIC_BADGE = (25.5, 25.5, 5.5)


def symbolic_badge(sign):
    """The badge of a symbolic icon, one colour: the state told by shape alone (ring, disc,
    disc with "!", disc with a cross). Holes run counter-clockwise (nonzero rule)."""
    cx, cy, r = SYMBOLIC_BADGE
    o = Outline()
    o.circle(cx, cy, r, clockwise=True)
    if sign == "ring":
        o.circle(cx, cy, r - 2.0, clockwise=False)
    elif sign == "bang":
        for y0, y1 in ((21.5, 26.5), (27.5, 29.5)):
            o.move(cx - 1, y0)
            o.line(cx - 1, y1)
            o.line(cx + 1, y1)
            o.line(cx + 1, y0)
            o.close()
    elif sign == "cross":
        # An X of two bars 2 units wide: a plus turned by 45 degrees, as one contour, reversed.
        arm, half = 3.4, 1.0
        plus = [(-half, -arm), (half, -arm), (half, -half), (arm, -half), (arm, half),
                (half, half), (half, arm), (-half, arm), (-half, half), (-arm, half),
                (-arm, -half), (-half, -half)]
        turn = math.sqrt(0.5)
        points = [(cx + (x - y) * turn, cy + (x + y) * turn) for x, y in reversed(plus)]
        o.move(*points[0])
        for p in points[1:]:
            o.line(*p)
        o.close()
    return o


def symbolic_svg(state):
    """A monochrome icon for panels that recolour their items: the mark and the badge. GTK
    recolours any symbolic icon; Plasma the parts of class ColorScheme-Text."""
    sign = STATES[state][1]
    style = "fill:currentColor"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" '
            f'viewBox="0 0 {GRID:g} {GRID:g}">'
            '<style id="current-color-scheme" type="text/css">'
            '.ColorScheme-Text { color:#2e3436; }</style>'
            f'<path class="ColorScheme-Text" style="{style}" fill-rule="nonzero" '
            f'd="{mark_outline().path_data()}"/>'
            f'<path class="ColorScheme-Text" style="{style}" fill-rule="nonzero" '
            f'd="{symbolic_badge(sign).path_data()}"/></svg>\n')


HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
HICOLOR_INDEX = """[Icon Theme]
Name=Hicolor
Comment=The tray's symbolic icons in a build tree
Directories=scalable/status

[scalable/status]
Context=Status
Size=16
MinSize=8
MaxSize=512
Type=Scalable
"""


def write_hicolor(root, name="dev.quorvel.Tray"):
    """The theme's layout: NxN/apps/NAME.png for each size, scalable/apps/NAME.svg, and the
    tray's symbolic icons as scalable/status/quorvel-tray-STATE-symbolic.svg."""
    for size in HICOLOR_SIZES:
        folder = os.path.join(root, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        write(os.path.join(folder, f"{name}.png"), png_bytes(render(size)))
    folder = os.path.join(root, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, f"{name}.svg"), app_svg().encode())
    folder = os.path.join(root, "scalable", "status")
    os.makedirs(folder, exist_ok=True)
    # For hosts that search a build tree's folder alone (GNOME's AppIndicator extension makes an
    # icon theme of IconThemePath and nothing else): without the theme's index they find nothing
    # in it. Not installed: the system's hicolor theme has its own.
    write(os.path.join(root, "index.theme"), HICOLOR_INDEX.encode())
    for state in STATES:
        write(os.path.join(folder, f"quorvel-tray-{state}-symbolic.svg"),
              symbolic_svg(state).encode())


def sized(stem, size):
    """The 32 px images keep their plain names; the other sizes carry theirs."""
    return f"{stem}.png" if size == 32 else f"{stem}-{size}.png"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def preview(path):
    """The four tray images and the window icon at 400 % on light, dark and (in luminance)
    mid-grey, each with its 16, 24 and 32 px images at 100 % below."""
    names = list(STATES) + [None]
    zoom, gap, smalls = 4, 16, (16, 24, 32)
    cell = 32 * zoom
    width = gap + len(names) * (cell + gap)
    backgrounds = [((255, 255, 255), False), ((46, 42, 40), False), ((128, 128, 128), True)]
    band_height = cell + gap + max(smalls) + 2 * gap
    canvas = [[(236, 236, 236)] * width for _ in range(gap + len(backgrounds) * band_height)]
    for band, (bg, grey) in enumerate(backgrounds):
        top = gap + band * band_height
        for y in range(top - gap // 2, top + band_height - gap // 2):
            canvas[y] = [bg] * width

        def put(icon, left, upper, scale):
            for y in range(len(icon) * scale):
                for x in range(len(icon) * scale):
                    px = over(icon[y // scale][x // scale], bg)
                    canvas[upper + y][left + x] = luma_grey(px) if grey else px

        for i, name in enumerate(names):
            left = gap + i * (cell + gap)
            put(render(32, name), left, top, zoom)
            small_left = left + (cell - sum(smalls) - gap // 2 * (len(smalls) - 1)) // 2
            for size in smalls:
                put(render(size, name), small_left, top + cell + gap + max(smalls) - size, 1)
                small_left += size + gap // 2
    write(path, png_bytes([[px + (255,) for px in row] for row in canvas]))


def luma_grey(px):
    """Rec. 709 luma as a grey: what the images show without colour."""
    v = int(round(0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2]))
    return (v, v, v)


def over(px, bg):
    a = px[3] / 255
    return tuple(int(round(c * a + b * (1 - a))) for c, b in zip(px[:3], bg))


def main():
    args = sys.argv[1:]
    if "--hicolor" in args:
        write_hicolor(args[args.index("--hicolor") + 1])
        return
    os.makedirs(ICONS, exist_ok=True)
    for name in STATES:
        for size in TRAY_SIZES:
            write(os.path.join(ICONS, sized(f"tray-{name}", size)), png_bytes(render(size, name)))
    app = {size: png_bytes(render(size)) for size in WINDOW_SIZES}
    for size in WINDOW_SIZES:
        write(os.path.join(ICONS, sized("window-icon", size)), app[size])
    write(os.path.join(ICONS, "mark.svg"), mark_svg().encode())
    if "--preview" in sys.argv[1:]:
        preview(os.path.join(ROOT, "docs", "artwork.png"))


if __name__ == "__main__":
    main()
