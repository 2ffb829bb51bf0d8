"""What the tests on real desktop hosts share: a case with its HostSession (tests/support), the
tray's item on that session's bus, and the pictures: the icon's box in a screenshot, how sharp it
is drawn, and the screenshots kept for the README (QUORVEL_SCREENSHOT_DIR=FOLDER).
"""

import os
import shutil
import sys
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from processes import run  # noqa: E402,F401
from waiting import WAIT_S, wait_until  # noqa: E402,F401
from host_session import HostSession  # noqa: E402
from tray_harness import GREEN, Item, item_service  # noqa: E402,F401

# The tray image's tile: only the icon has this colour on the panels of these tests.
CREAM = (247, 241, 232)
SHOTS = os.environ.get("QUORVEL_SCREENSHOT_DIR")
GTK_COMPLAINTS = ("Gtk-CRITICAL", "Gtk-WARNING")


class HostTest(unittest.TestCase):
    """A case with a fresh HostSession, ended whatever happens."""

    x11 = True

    def setUp(self):
        self.session = HostSession(x11=self.x11).__enter__()
        self.addCleanup(self.session.close)
        self.addCleanup(self.print_logs_on_failure)

    def failed(self):
        """Whether this case has failed or raised, for a clean-up that reports it."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        return bool(result) and any(test is self for test, _ in result.errors + result.failures)

    def print_logs_on_failure(self):
        """The hosts' own logs go with a failure: they say what the host saw."""
        if not self.failed():
            return
        for name in sorted(os.listdir(self.session.logs)):
            with open(os.path.join(self.session.logs, name), errors="replace") as f:
                tail = f.read()[-3000:]
            print(f"---- {name} (last 3000 characters) ----\n{tail}", file=sys.stderr)

    def write_config(self, relative, text):
        """A file under the user's XDG_CONFIG_HOME, owned by the user."""
        path = os.path.join(self.session.env["XDG_CONFIG_HOME"], relative)
        self.session.user_path(os.path.relpath(os.path.dirname(path), self.session.root))
        with open(path, "w") as f:
            f.write(text)
        os.chown(path, self.session.uid, self.session.gid)
        return path

    def item(self, tray):
        """The tray's StatusNotifierItem, called as a panel calls it, over the session's bus."""
        item = Item(item_service(tray.pid))
        item.connection = self.session.bus()
        return item

    def wait_first_read(self, tray, text=GREEN):
        item = self.item(tray)
        wait_until(lambda: tray.process.poll() is None and self.session.has_owner(item.service),
                   "the tray's item on the bus")
        wait_until(lambda: item.tooltip_text() == text, "the tray's first read")
        return item

    def assert_no_gtk_complaints(self, tray):
        lines = [line for line in tray.stderr().splitlines()
                 if any(mark in line for mark in GTK_COMPLAINTS)]
        self.assertEqual(lines, [], "the tray's standard error")


def load(path):
    return GdkPixbuf.Pixbuf.new_from_file(path)


def find_colour(pixbuf, colour, rows, skip_columns=0):
    """The bounding box (x, y, w, h) of the pixels of `colour` in the top `rows` rows, or None."""
    pixels, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    xs, ys = [], []
    for y in range(min(rows, pixbuf.get_height())):
        row = pixels[y * stride:y * stride + pixbuf.get_width() * n]
        for x in range(skip_columns, pixbuf.get_width()):
            if tuple(row[x * n:x * n + 3]) == colour:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def changed_box(before, after, area=None):
    """The bounding box of the pixels that differ between two shots of one size, within `area`
    (x, y, w, h; default the whole shot), or None."""
    x0, y0, w, h = area or (0, 0, before.get_width(), before.get_height())
    n, stride = before.get_n_channels(), before.get_rowstride()
    a, b = before.get_pixels(), after.get_pixels()
    xs, ys = [], []
    for y in range(y0, y0 + h):
        start, end = y * stride + x0 * n, y * stride + (x0 + w) * n
        if a[start:end] == b[start:end]:
            continue
        for x in range(x0, x0 + w):
            i = y * stride + x * n
            if a[i:i + 3] != b[i:i + 3]:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def sharpness(pixbuf, box):
    """How crisply the box is drawn: over the luminance steps between neighbouring pixels,
    sum(step²) / sum(step). An edge of contrast C spread over w pixels adds C²/w to the first sum
    and C to the second, so the ratio is about C/w: a picture enlarged from a smaller image (wide,
    soft edges) scores lower than one drawn at its size. It compares the same picture at two
    sizes; it is no absolute measure."""
    x0, y0, w, h = box
    pixels, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()

    def lum(x, y):
        i = y * stride + x * n
        return 0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2]

    grid = [[lum(x, y) for x in range(x0, x0 + w)] for y in range(y0, y0 + h)]
    squares = total = 0.0
    for line in grid + [list(col) for col in zip(*grid)]:
        for a, b in zip(line, line[1:]):
            squares += (a - b) ** 2
            total += abs(a - b)
    return squares / total if total else 0.0


def save_shot(source, name, box=None, margin=0):
    """Keeps the shot (or the box of it) as FOLDER/name when QUORVEL_SCREENSHOT_DIR is set."""
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name)
    shutil.copy(source, path)
    if box:
        x, y, w, h = box
        run(["convert", path, "-crop",
             f"{w + 2 * margin}x{h + 2 * margin}+{max(x - margin, 0)}+{max(y - margin, 0)}",
             "+repage", path])
