"""Memory and timing of the tray with its window in a process of its own; run through
bench/window_memory.sh (Xvfb, a private session bus, tests/support/desktop.py).

In one run, each subject alone on the display (PSS shares library pages among the processes that
map them, so nothing else of ours may run while one is measured; the fake watcher does, for all):
- memory, summed over a program's processes (it and every descendant): the tray hidden with its
  window process ended; a bare realized, never shown GTK 3 window; Syncthing Tray idle in the
  tray; the tray shown with its page loaded; a bare WebKitGTK window with a copy of the page;
- start to icon: from exec of the tray to its item registered with a fake watcher;
- show after an unload (`unload_page_after: 0`) and before one (`false`): from exec of a second
  launch to the main window viewable;
- soak: unload/show cycles, the tray process's PSS, descriptors and threads after 20 and after
  all of them.

Counts and waits come from the environment: STARTS=10 SHOWS=20 CYCLES=200 SETTLE_S=5
SOAK_SETTLE_S=35 BREAKDOWN=5 (shows timed stage by stage) (the tray's task pool lets an idle thread go after 30 s).
"""

import collections
import ctypes
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "desktop"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from harness import (TRAY, Scenario, Tray, WindowManager, close_window,  # noqa: E402
                     tray_pids, wait_until)
from sandbox import SANDBOX_MARKER  # noqa: E402
from tray_harness import FakeWatcher, item_service  # noqa: E402
from soak import thread_names  # noqa: E402

STARTS = int(os.environ.get("STARTS", "10"))
SHOWS = int(os.environ.get("SHOWS", "20"))
CYCLES = int(os.environ.get("CYCLES", "200"))
SETTLE_S = float(os.environ.get("SETTLE_S", "5"))
SOAK_SETTLE_S = float(os.environ.get("SOAK_SETTLE_S", "35"))
BREAKDOWN = int(os.environ.get("BREAKDOWN", "5"))
SAMPLES, SAMPLE_EVERY_S = 10, 0.5
# Before each timed start or show: the previous one's teardown is over.
QUIET_S = 1.0
MIB = 1024.0


# --- processes and their memory ---------------------------------------------------------------

def parents():
    """{pid: parent pid} of every process."""
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    found[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    return found


def tree(pid):
    """The process and all its descendants."""
    kids = collections.defaultdict(list)
    for child, parent in parents().items():
        kids[parent].append(child)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(kids[p])
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup(pid):
    """(PSS, anonymous PSS, USS) in KiB; zeros for a process that has gone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        return (0, 0, 0)
    anon = fields.get("Pss_Anon", fields.get("Anonymous", 0))
    return (fields.get("Pss", 0), anon,
            fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0))


def memory(pid):
    """Median over a few seconds of the tree's summed (PSS, anon, USS) in KiB, and the processes
    of the last sample with their PSS: the web process has short allocation peaks."""
    totals, last = [], {}
    for i in range(SAMPLES):
        last = {p: rollup(p) for p in tree(pid)}
        totals.append(tuple(sum(v[k] for v in last.values()) for k in range(3)))
        if i < SAMPLES - 1:
            time.sleep(SAMPLE_EVERY_S)
    median = tuple(statistics.median(t[k] for t in totals) for k in range(3))
    per_process = [(comm(p), v[0]) for p, v in sorted(last.items())]
    return median, per_process


def mappings(pid, top=8):
    """The largest PSS holders over the tree, by mapping (a library's basename, [heap], or
    anonymous), in KiB."""
    held = collections.Counter()
    for p in tree(pid):
        name = None
        try:
            with open(f"/proc/{p}/smaps") as f:
                for line in f:
                    first = line.split(None, 1)[0]
                    if "-" in first and not first.endswith(":"):
                        parts = line.split(None, 5)
                        name = os.path.basename(parts[5].strip()) if len(parts) > 5 else "anonymous"
                        name = name.split(" (deleted)")[0]
                    elif first == "Pss:":
                        held[name] += int(line.split()[1])
        except OSError:
            pass
    return held.most_common(top)


SHARED_LIBRARIES = ("libwebkit2gtk", "libLLVM", "libgtk-3", "libQt5Core")


def sharers(inside):
    """Processes outside `inside` that map the engine, LLVM, GTK or Qt from the same files: they
    take a share of those pages and lower the PSS measured (another program's tests, Xvfb's own
    GLX). Processes in another root (a CI's chroot) map other files and are left out."""
    found = collections.Counter()
    for pid in parents():
        if pid in inside:
            continue
        try:
            if os.readlink(f"/proc/{pid}/root") != "/":
                continue
            with open(f"/proc/{pid}/maps") as f:
                text = f.read()
        except OSError:
            continue
        for library in SHARED_LIBRARIES:
            if library in text:
                found[f"{comm(pid)} ({library})"] += 1
    return dict(found)


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def fd_targets(pid):
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            found.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return collections.Counter(t.split(":[")[0] + ":" if ":[" in t else t for t in found)


def maps_engine(pid):
    with open(f"/proc/{pid}/maps") as f:
        return "libwebkit2gtk" in f.read()


# --- the X display, through Xlib: the moment a window becomes viewable ---------------------------

class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
STRUCTURE_NOTIFY = 1 << 17
SUBSTRUCTURE_NOTIFY = 1 << 19
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Display:
    """Wakes on the root window's structure events (a frame or a window mapped) instead of
    polling with xwininfo, which would take the CPU from what is timed."""

    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        ulong, vp = ctypes.c_ulong, ctypes.c_void_p
        x.XOpenDisplay.restype, x.XOpenDisplay.argtypes = vp, [ctypes.c_char_p]
        x.XDefaultRootWindow.restype, x.XDefaultRootWindow.argtypes = ulong, [vp]
        x.XSelectInput.argtypes = [vp, ulong, ctypes.c_long]
        x.XPending.argtypes = [vp]
        x.XNextEvent.argtypes = [vp, vp]
        x.XConnectionNumber.argtypes = [vp]
        x.XFlush.argtypes = [vp]
        x.XQueryTree.argtypes = [vp, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                                 ctypes.POINTER(ctypes.POINTER(ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [vp]
        x.XGetWindowAttributes.argtypes = [vp, ulong, ctypes.POINTER(XWindowAttributes)]
        x.XInternAtom.restype, x.XInternAtom.argtypes = ulong, [vp, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [vp, ulong, ulong, ctypes.c_long, ctypes.c_long,
                                         ctypes.c_int, ulong, ctypes.POINTER(ulong),
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ulong),
                                         ctypes.POINTER(ulong),
                                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        # A window may go between a listing and a read: its BadWindow must not end this process.
        self._ignore = ERROR_HANDLER(lambda display, error: 0)
        x.XSetErrorHandler(self._ignore)
        self.x = x
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("cannot open the display")
        self.root = x.XDefaultRootWindow(self.d)
        self.pid_atom = x.XInternAtom(self.d, b"_NET_WM_PID", 0)
        self.role_atom = x.XInternAtom(self.d, b"WM_WINDOW_ROLE", 0)
        x.XSelectInput(self.d, self.root, SUBSTRUCTURE_NOTIFY)
        x.XFlush(self.d)
        self.event = ctypes.create_string_buffer(192)

    def drain(self):
        seen = 0
        while self.x.XPending(self.d):
            self.x.XNextEvent(self.d, self.event)
            seen += 1
        return seen

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(kids), ctypes.byref(count)):
            return []
        found = [kids[i] for i in range(count.value)]
        if kids:
            self.x.XFree(kids)
        return found

    def prop(self, window, atom):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        items, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if self.x.XGetWindowProperty(self.d, window, atom, 0, 64, 0, 0, ctypes.byref(kind),
                                     ctypes.byref(fmt), ctypes.byref(items), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data:
            return None
        try:
            if fmt.value == 32:
                return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if items.value else None
            return bytes(data[:items.value])
        finally:
            self.x.XFree(data)

    def find(self, wanted_pid):
        """The window of role "main" whose _NET_WM_PID passes `wanted_pid`, up to three levels
        below the root (a window manager's frame holds the client)."""
        level = self.children(self.root)
        for _ in range(3):
            below = []
            for window in level:
                pid = self.prop(window, self.pid_atom)
                if pid and wanted_pid(pid) and self.prop(window, self.role_atom) == b"main":
                    return window
                below.extend(self.children(window))
            level = below
        return None

    def viewable(self, window):
        attributes = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.d, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == IS_VIEWABLE

    def wait_viewable(self, wanted_pid, window=None, timeout=60.0, tick=None, every_s=0.01):
        """(monotonic time at which the main window became viewable, its id). `tick(window)`,
        if given, runs at least every `every_s`."""
        deadline = time.monotonic() + timeout
        fd = self.x.XConnectionNumber(self.d)
        looked = 0.0
        while True:
            events = self.drain()
            now = time.monotonic()
            if window is None and (events or now - looked > 0.05):
                looked = now
                window = self.find(wanted_pid)
                if window:
                    self.x.XSelectInput(self.d, window, STRUCTURE_NOTIFY)
                    self.x.XFlush(self.d)
            if tick:
                tick(window)
            if window and self.viewable(window):
                return time.monotonic(), window
            if now > deadline:
                raise AssertionError("the main window did not become viewable")
            select.select([fd], [], [], every_s)


# --- subjects ----------------------------------------------------------------------------------

def configure(scenario, unload_page_after):
    with open(os.path.join(scenario.quorvel_home, "tray.json"), "w") as f:
        json.dump({"unload_page_after": unload_page_after}, f)


def helper(tray):
    pids = tray_pids(tray.pid)
    return pids[1] if len(pids) > 1 else None


def child_of(parent):
    def check(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return int(f.read().rsplit(")", 1)[1].split()[1]) == parent
        except OSError:
            return False
    return check


def wait_unloaded(tray):
    wait_until(lambda: helper(tray) is None, "the window process to end", interval=0.01)


def stop(process):
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def alive(pid):
    """Running, not a zombie: a zombie holds no memory."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def ended(stopping, pid):
    """Stops a program and waits for all its processes to go: the next subject must not share
    their pages."""
    processes = tree(pid)
    stopping()
    wait_until(lambda: not any(alive(p) for p in processes), "the processes to end",
               interval=0.05)


def strays(scenario, inside):
    """Processes of a scenario (by its marker) outside a tree: a web process that outlived its
    window process would hide here."""
    marker = f"{SANDBOX_MARKER}={scenario.root}".encode()
    found = []
    for pid in parents():
        if pid in inside:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(f"{pid} {comm(pid)}")
        except OSError:
            pass
    return found


def build_bare(folder):
    programs = {}
    for name, package in (("bare_gtk_window", "gtk+-3.0"),
                          ("bare_webkit_window", "webkit2gtk-4.1")):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", package], check=True,
                               capture_output=True, text=True).stdout.split()
        out = os.path.join(folder, name)
        subprocess.run(["cc", "-O2", "-o", out, os.path.join(HERE, name + ".c"), *flags],
                       check=True)
        programs[name] = out
    return programs


def start_reporting(args, env, line):
    """A program that prints `line` once it is ready; returns it when it has."""
    process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    got = process.stdout.readline().strip()
    if got != line:
        stop(process)
        raise AssertionError(f"{args[0]} said {got!r}, not {line!r}")
    return process


STAGES = {"quorvel-tray-wi": "window process exec", "WebKitWebProces": "web process exec",
          "WebKitNetworkPr": "network process exec"}


class NewProcesses:
    """Marks, in seconds from `started`, when each of STAGES first appears; polled."""

    def __init__(self, started, marks, tray_pid=None):
        self.known = set(parents())
        self.fresh = set()
        self.started = started
        self.marks = marks
        self.tray_pid = tray_pid

    def stage(self, pid):
        name = comm(pid)
        # The window process's own children carry its name until their exec.
        if name == "quorvel-tray-wi" and not child_of(self.tray_pid)(pid):
            return None
        return STAGES.get(name)

    def poll(self):
        now = time.monotonic() - self.started
        self.fresh.update(int(e) for e in os.listdir("/proc")
                          if e.isdigit() and int(e) not in self.known)
        self.known |= self.fresh
        # A child has its parent's name until its exec: asked again until it has one of ours.
        for pid in list(self.fresh):
            stage = self.stage(pid)
            if stage:
                self.marks.setdefault(stage, now)
            if stage or not alive(pid):
                self.fresh.discard(pid)
        return now


class Bench:
    def __init__(self):
        self.base = Scenario()
        self.watcher = FakeWatcher(self.base.root)
        self.display = Display()
        self.trays = []
        self.figures = {}
        self.details = []

    def new_tray(self, unload_page_after):
        scenario = Scenario()
        if unload_page_after != "default":
            configure(scenario, unload_page_after)
        tray = Tray(scenario)
        self.trays.append((tray, scenario))
        return tray, scenario

    def end_tray(self, tray):
        ended(tray.stop, tray.pid)

    def registered(self, service):
        return service in self.watcher.registered()

    def launch(self, scenario):
        return subprocess.Popen([TRAY], env=scenario.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def measure(self, key, pid):
        time.sleep(SETTLE_S)
        (pss, anon, uss), per_process = memory(pid)
        self.figures[key] = (pss, anon, uss)
        processes = ", ".join(f"{name} {kib / MIB:.1f}" for name, kib in per_process)
        held = ", ".join(f"{name} {kib / MIB:.1f}" for name, kib in mappings(pid))
        self.details.append(f"{key}: PSS by process (MiB): {processes}\n"
                            f"    largest mappings (MiB): {held}\n"
                            f"    other processes mapping the same libraries: "
                            f"{sharers(set(tree(pid)))}")

    # 5. start to icon
    def start_to_icon(self):
        taken = []
        tray, scenario = None, None
        for _ in range(STARTS):
            time.sleep(QUIET_S)
            started = time.monotonic()
            tray, scenario = self.new_tray("default")
            service = item_service(tray.pid)
            wait_until(lambda: self.registered(service), "the item to register", interval=0.002)
            taken.append(time.monotonic() - started)
            # Its window process has started its web process: the start-up is over.
            wait_until(lambda: helper(tray) and any(
                comm(p) == "WebKitWebProces" for p in tree(helper(tray))), "the web process")
            time.sleep(QUIET_S)
            self.end_tray(tray)
        self.figures["icon"] = taken

    # 1 and 4: the tray hidden and unloaded, then shown
    def tray_memory(self, shown=True, key="tray hidden, unloaded"):
        tray, scenario = self.new_tray(0)
        wait_until(lambda: self.registered(item_service(tray.pid)), "the item to register")
        wait_until(lambda: "agents --json" in scenario.cli_runs(), "the first read")
        wait_unloaded(tray)
        self.measure(key, tray.pid)
        if not shown:
            ended(tray.stop, tray.pid)
            return
        self.figures["tray maps the engine"] = maps_engine(tray.pid)
        self.figures["strays, unloaded"] = strays(scenario, tree(tray.pid))
        second = self.launch(scenario)
        self.display.wait_viewable(child_of(tray.pid))
        second.wait(timeout=30)
        self.measure("tray shown, page loaded", tray.pid)
        self.end_tray(tray)

    # 2
    def bare_gtk(self, programs, key="bare GTK window, hidden"):
        process = start_reporting([programs["bare_gtk_window"]], self.base.env, "ready")
        self.measure(key, process.pid)
        ended(lambda: stop(process), process.pid)

    def warm_display(self, programs):
        """The first GTK 3 program on a display probes its GL visuals through GLX, which loads
        Mesa and LLVM for the life of that process, and leaves the result on the root window
        (GDK_VISUALS) for the programs after it. A desktop has had GTK programs before the tray:
        every subject is measured after one."""
        process = start_reporting([programs["bare_gtk_window"]], self.base.env, "ready")
        ended(lambda: stop(process), process.pid)

    @staticmethod
    def cool_display():
        subprocess.run(["xprop", "-root", "-remove", "GDK_VISUALS"], check=True)

    def first_on_display(self, programs):
        self.cool_display()
        self.bare_gtk(programs, "bare GTK window, first GTK program on the display")
        self.cool_display()
        self.tray_memory(shown=False, key="tray hidden, unloaded, first GTK program on the display")

    # 3
    def syncthing_tray(self):
        # One connection configured (empty, not connecting): without it a first start shows its
        # setup wizard.
        with open(os.path.join(self.base.config_home, "syncthingtray.ini"), "w") as f:
            f.write("[tray]\nconnections\\size=1\n")
        before = len(self.watcher.registered())
        process = subprocess.Popen(["syncthingtray"], env=self.base.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: len(self.watcher.registered()) > before, "Syncthing Tray's item")
        self.measure("Syncthing Tray, idle", process.pid)
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                               capture_output=True, text=True).stdout.split()
        self.figures["Syncthing Tray windows shown"] = len(shown)
        ended(lambda: stop(process), process.pid)

    # 4: the floor for the shown tray
    def bare_webkit(self, programs, folder):
        page = os.path.join(folder, "page")
        shutil.copytree(os.path.join(ROOT, "page"), page)
        url = "file://" + os.path.join(page, "index.html")
        # The floor for a show after an unload: a WebKitGTK program from exec to its page
        # loaded and its window mapped.
        taken, stages = [], collections.defaultdict(list)
        for _ in range(BREAKDOWN):
            time.sleep(QUIET_S)
            marks = {}
            started = time.monotonic()
            watch = NewProcesses(started, marks)
            process = subprocess.Popen([programs["bare_webkit_window"], url], env=self.base.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            said = b""
            while not said.endswith(b"\n"):
                if select.select([process.stdout], [], [], 0.002)[0]:
                    chunk = os.read(process.stdout.fileno(), 64)
                    if not chunk:
                        raise AssertionError("the bare WebKit window ended")
                    said += chunk
                watch.poll()
            marks["page loaded, window mapped"] = time.monotonic() - started
            taken.append(marks["page loaded, window mapped"])
            for stage, at in marks.items():
                stages[stage].append(at)
            ended(lambda: stop(process), process.pid)
        self.figures["bare WebKit start"] = taken
        self.figures["bare WebKit stages"] = stages
        for key, extra in (("bare WebKit window, page loaded", []),
                           ("bare WebKit window, WebKit's default settings", ["default"])):
            process = start_reporting([programs["bare_webkit_window"], url, *extra],
                                      self.base.env, "loaded")
            self.measure(key, process.pid)
            ended(lambda: stop(process), process.pid)

    def show_times(self, tray, scenario, window=None, unloads=True):
        """Exec of a second launch to the main window viewable; hides it again and, when the
        page unloads, waits for the window process and its engine's processes to end."""
        time.sleep(QUIET_S)
        started = time.monotonic()
        second = self.launch(scenario)
        shown, window = self.display.wait_viewable(child_of(tray.pid), window)
        second.wait(timeout=30)
        processes = tree(helper(tray))
        close_window(str(window))
        if unloads:
            wait_until(lambda: not any(alive(p) for p in processes),
                       "the window process and its engine to end", interval=0.01)
        return shown - started, window

    def timeline(self, tray, scenario):
        """One show after an unload, stage by stage, in seconds from the second launch's exec;
        polled every 2 ms, so apart from the timed shows."""
        time.sleep(QUIET_S)
        runs = len(scenario.cli_runs())
        marks = {}
        started = time.monotonic()
        watch = NewProcesses(started, marks, tray.pid)
        second = self.launch(scenario)

        def tick(window):
            now = watch.poll()
            if "second launch exit" not in marks and second.poll() is not None:
                marks["second launch exit"] = now
            if "page's first CLI read" not in marks and len(scenario.cli_runs()) > runs:
                marks["page's first CLI read"] = now
            if window and "window created" not in marks:
                marks["window created"] = now

        shown, window = self.display.wait_viewable(child_of(tray.pid), tick=tick, every_s=0.002)
        marks["viewable"] = shown - started
        second.wait(timeout=30)
        processes = tree(helper(tray))
        close_window(str(window))
        wait_until(lambda: not any(alive(p) for p in processes),
                   "the window process and its engine to end", interval=0.01)
        return marks

    # 6
    def shows(self):
        tray, scenario = self.new_tray(0)
        wait_until(lambda: "agents --json" in scenario.cli_runs(), "the first read")
        wait_unloaded(tray)
        after_unload = []
        for _ in range(SHOWS):
            took, _ = self.show_times(tray, scenario)
            after_unload.append(took)
            wait_unloaded(tray)
        stages = collections.defaultdict(list)
        for _ in range(BREAKDOWN):
            for stage, at in self.timeline(tray, scenario).items():
                stages[stage].append(at)
            wait_unloaded(tray)
        self.figures["show stages"] = stages
        configure(scenario, False)
        # A first show starts the process that then stays.
        _, window = self.show_times(tray, scenario, unloads=False)
        kept = []
        for _ in range(SHOWS):
            wait_until(lambda: not self.display.viewable(window), "the window to hide")
            took, window = self.show_times(tray, scenario, window, unloads=False)
            kept.append(took)
        self.figures["show after unload"] = after_unload
        self.figures["show, page kept"] = kept
        self.end_tray(tray)

    # 7
    def soak(self):
        tray, scenario = self.new_tray(0)
        wait_until(lambda: "agents --json" in scenario.cli_runs(), "the first read")
        wait_unloaded(tray)
        snapshots, times = {}, []

        def snapshot(label):
            scenario.wait_cli_quiet()
            time.sleep(SOAK_SETTLE_S)
            snapshots[label] = {"pss": rollup(tray.pid)[0], "fds": descriptors(tray.pid),
                                "threads": thread_names(tray.pid), "fd_targets": fd_targets(tray.pid),
                                "children": len(tree(tray.pid)) - 1}

        snapshot("start")
        for cycle in range(1, CYCLES + 1):
            took, _ = self.show_times(tray, scenario)
            times.append(took)
            wait_unloaded(tray)
            if cycle in (20, CYCLES):
                snapshot(cycle)
        self.figures["soak"] = snapshots
        self.figures["soak shows"] = times
        self.end_tray(tray)

    def cleanup(self):
        for tray, scenario in self.trays:
            if tray.process.poll() is None:
                tray.stop()
            scenario.cleanup()
        self.watcher.stop()
        self.base.cleanup()


# --- report ------------------------------------------------------------------------------------

def ms(values):
    return (f"median {statistics.median(values) * 1000:.0f} ms (min {min(values) * 1000:.0f}, "
            f"max {max(values) * 1000:.0f}, n {len(values)})")


def report(bench, load):
    f = bench.figures
    print(f"load average at the start: {load[0]}; at the end: {load[1]}")
    print()
    print(f"{'subject':60} {'PSS':>7} {'anon':>7} {'USS':>7}   (MiB, all processes)")
    for key in ("tray hidden, unloaded", "bare GTK window, hidden",
                "tray hidden, unloaded, first GTK program on the display",
                "bare GTK window, first GTK program on the display", "Syncthing Tray, idle",
                "tray shown, page loaded", "bare WebKit window, page loaded",
                "bare WebKit window, WebKit's default settings"):
        if key in f:
            pss, anon, uss = f[key]
            print(f"{key:60} {pss / MIB:7.1f} {anon / MIB:7.1f} {uss / MIB:7.1f}")
    print()
    for line in bench.details:
        print(line)
    print()
    print(f"tray process maps libwebkit2gtk while unloaded: {f.get('tray maps the engine')}")
    print(f"processes of the hidden tray's scenario outside its tree: {f.get('strays, unloaded')}")
    print(f"Syncthing Tray windows shown: {f.get('Syncthing Tray windows shown')}")
    for key, label in (("icon", "start to icon registered"),
                       ("show after unload", "show after an unload, exec to viewable"),
                       ("show, page kept", "show with the page kept, exec to viewable"),
                       ("soak shows", "soak: each show after an unload"),
                       ("bare WebKit start",
                        "bare WebKit window, exec to page loaded and window mapped")):
        if key in f:
            print(f"{label}: {ms(f[key])}")
    for key, title in (("show stages", "a show after an unload"),
                       ("bare WebKit stages", "the bare WebKit window's start")):
        stages = f.get(key)
        if stages:
            print(f"{title}, stage by stage (median, ms from exec; n: runs that saw the stage "
                  f"before the window showed, of {BREAKDOWN}):")
            for stage, at in sorted(stages.items(), key=lambda item: statistics.median(item[1])):
                print(f"  {stage:28} {statistics.median(at) * 1000:6.0f}  n {len(at)}")
    soak = f.get("soak")
    if soak:
        for label, s in soak.items():
            name = "at the start" if label == "start" else f"after cycle {label}"
            print(f"soak, tray process {name}: PSS {s['pss'] / MIB:.2f} MiB, descriptors "
                  f"{s['fds']}, threads {len(s['threads'])}, children {s['children']}")
        first, last = soak[20], soak[CYCLES]
        if last["fds"] != first["fds"]:
            print(f"  descriptors that changed: {dict((last['fd_targets'] - first['fd_targets']))}"
                  f" more, {dict(first['fd_targets'] - last['fd_targets'])} fewer")
        for label, s in soak.items():
            print(f"  threads {label}: {s['threads']}")

    print()
    print("goals:")
    goals = []

    def ratio(a, b):
        return f[a][0] / f[b][0]

    if {"tray hidden, unloaded", "bare GTK window, hidden"} <= f.keys():
        r = ratio("tray hidden, unloaded", "bare GTK window, hidden")
        uss = f["tray hidden, unloaded"][2] / f["bare GTK window, hidden"][2]
        goals.append((f"hidden+unloaded / bare GTK window = {r:.2f} (<= 2; private memory: "
                      f"{uss:.2f})", r <= 2))
    if {"tray hidden, unloaded", "Syncthing Tray, idle"} <= f.keys():
        r = ratio("tray hidden, unloaded", "Syncthing Tray, idle")
        goals.append((f"hidden+unloaded / Syncthing Tray = {r:.2f} (< 0.5)", r < 0.5))
    if {"tray shown, page loaded", "bare WebKit window, page loaded"} <= f.keys():
        r = ratio("tray shown, page loaded", "bare WebKit window, page loaded")
        uss = f["tray shown, page loaded"][2] / f["bare WebKit window, page loaded"][2]
        goals.append((f"shown / bare WebKit window = {r:.2f} (<= 1.10; private memory: "
                      f"{uss:.2f})", r <= 1.10))
    if "icon" in f:
        m = statistics.median(f["icon"]) * 1000
        goals.append((f"start to icon median {m:.0f} ms (about 200)", m <= 250))
    if "show after unload" in f:
        m = statistics.median(f["show after unload"]) * 1000
        goals.append((f"show after unload median {m:.0f} ms (<= 300)", m <= 300))
    if soak:
        first, last = soak[20], soak[CYCLES]
        grown = (last["pss"] - first["pss"]) / MIB
        goals.append((f"soak: tray PSS {grown:+.2f} MiB from cycle 20 to {CYCLES} (within 2)",
                      abs(grown) <= 2))
        goals.append((f"soak: descriptors {first['fds']} -> {last['fds']}, threads "
                      f"{len(first['threads'])} -> {len(last['threads'])} (back to their count)",
                      last["fds"] <= first["fds"] and len(last["threads"]) <= len(first["threads"])))
    for text, met in goals:
        print(f"  {'met    ' if met else 'NOT met'}  {text}")
    print()
    # The web process asks for an accessibility bus that the session leaves out on purpose.
    said = collections.Counter()
    for tray, _ in bench.trays:
        for line in tray.stderr().splitlines():
            if "a11y bus" in line or not line.strip():
                continue
            # Process ids and times apart, the same line is one line.
            said[re.sub(r"\d\d:\d\d:\d\d\.\d+: |(?<=[(:])\d+(?=\))", "", line)] += 1
    for line, count in said.most_common():
        print(f"tray stderr ({count}x): {line}")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    load_start = loadavg()
    folder = tempfile.mkdtemp(prefix="quorvel-window-bench-")
    bench = Bench()
    try:
        programs = build_bare(folder)
        phases = os.environ.get("PHASES", "memory,icon,shows,soak").split(",")
        # Memory first, without a window manager: each subject alone beside the fake watcher.
        bench.warm_display(programs)
        if "memory" in phases:
            bench.tray_memory()
            bench.bare_gtk(programs)
            bench.syncthing_tray()
            bench.bare_webkit(programs, folder)
            bench.first_on_display(programs)
        if "icon" in phases:
            bench.start_to_icon()
        if "shows" in phases or "soak" in phases:
            with WindowManager(bench.base):
                if "shows" in phases:
                    bench.shows()
                if "soak" in phases:
                    bench.soak()
        report(bench, (load_start, loadavg()))
    finally:
        bench.cleanup()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    main()
