"""The tray's window as assistive technology sees it: the session's accessibility bus, and the
window's tree read (and pressed) over AT-SPI with pyatspi, from outside the tray's processes.

A program reaches the bus only when it starts with NO_AT_BRIDGE unset and AT_SPI_BUS_ADDRESS set
to `a11y_bus()`'s address; pyatspi is imported only once that address is in this process's
environment.
"""

import os
import subprocess

from waiting import WAIT_S


def a11y_bus():
    """Starts the session's accessibility bus, turns accessibility on, returns the bus address."""
    def call(*args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                               "--object-path", "/org/a11y/bus", *args],
                              capture_output=True, text=True, timeout=WAIT_S)
    got = call("--method", "org.a11y.Bus.GetAddress")
    if got.returncode != 0:  # at-spi2-core is a test dependency: its absence is a failure
        raise AssertionError("no accessibility bus in this session: " + got.stderr.strip())
    call("--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
         "<true>")
    return got.stdout.strip()[len("('"):-len("',)")]


def use_a11y_bus():
    """The environment overrides for a program that must be readable; imports pyatspi here."""
    address = a11y_bus()
    os.environ["AT_SPI_BUS_ADDRESS"] = address
    return {"AT_SPI_BUS_ADDRESS": address, "NO_AT_BRIDGE": "0"}


def text_of(node):
    """The text a reader speaks for the node: its own, else its children's."""
    try:
        text = node.queryText().getText(0, -1)
    except NotImplementedError:
        text = ""
    text = text.replace("\ufffc", "").strip()
    if text:
        return text
    return " ".join(t for t in (text_of(node.getChildAtIndex(i)) for i in range(node.childCount))
                    if t)


def tray_nodes(keep):
    """Every node of the tray's trees for which `keep(node)` is true; nodes that go away while
    the tree is walked are passed over."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    found = []

    def walk(node, depth):
        if depth > 40 or node is None:
            return
        try:
            if keep(node):
                found.append(node)
            count = node.childCount
        except Exception:
            return
        for i in range(count):
            try:
                walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                pass

    for i in range(desktop.childCount):
        application = desktop.getChildAtIndex(i)
        if application is not None and application.name == "dev.quorvel.Tray":
            walk(application, 0)
    return found
