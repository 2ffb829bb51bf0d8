#!/usr/bin/python3
"""Holds the tray's bus name without being a tray, so that a launch cannot reach the guard.

Usage: name_squatter.py MODE. MODE "silent" exports nothing: every call to the name fails.
MODE "nobody-home" answers org.gtk.Application's CommandLine as if no one owned the name, and
nothing else. MODE "ending" is a tray that ends during a hand-over: the first CommandLine call
gets no answer and the process leaves the bus. Prints "ready" once it owns the name; ends on
SIGTERM.
"""

import os
import signal
import sys

from gi.repository import Gio, GLib

NAME = "dev.quorvel.Tray"
XML = """<node><interface name="org.gtk.Application">
  <method name="CommandLine">
    <arg type="o" direction="in"/><arg type="aay" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="out"/>
  </method>
</interface></node>"""


def main(mode):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    if mode == "nobody-home":
        def method_call(connection, sender, path, interface, method, params, invocation):
            invocation.return_dbus_error("org.freedesktop.DBus.Error.ServiceUnknown",
                                         f"The name {NAME} was not provided by any .service files")
    elif mode == "ending":
        def method_call(connection, sender, path, interface, method, params, invocation):
            # Gone without a word: the bus answers the caller "disconnected without replying".
            os._exit(0)
    if mode in ("nobody-home", "ending"):
        interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        bus.register_object("/dev/quorvel/Tray", interface, method_call, None, None)

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        sys.exit(1)

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main(sys.argv[1])
