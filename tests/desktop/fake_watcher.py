#!/usr/bin/python3
"""A desktop panel's org.kde.StatusNotifierWatcher, reduced to what the tray's tests watch.

Owns the watcher name on the session bus, takes item registrations and, as a panel's host does,
listens to the NewIcon, NewToolTip and NewStatus signals of every item. Each happening is one line
in the log file named by the first argument: "ready", "registered SERVICE SENDER",
"refused SERVICE SENDER", "signal NAME SENDER", "host yes|no". Ends on SIGTERM; exits 1 when
another process holds the watcher name.

Options: --refuse answers every registration with an error; --no-host starts without a host
(IsStatusNotifierHostRegistered false); --drop N takes each of the first N registrations and
then gives the item up (StatusNotifierItemUnregistered naming it), as GNOME's AppIndicator
extension does when its first reads of an item go wrong. SIGUSR1 makes a host register, SIGUSR2 makes it leave,
each with its signal (StatusNotifierHostRegistered, StatusNotifierHostUnregistered). SIGHUP starts
the watcher anew under the same name, as kded6 does when its module reloads: every item is
forgotten without a signal ("restarted"); then a host starts anew, taking a new
org.kde.StatusNotifierHost-PID-N name and, as kded6's watcher, announcing nothing.
"""

import argparse
import os
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


def main(log_path, refuse=False, host=True, drop=0):
    log = open(log_path, "a", buffering=1)
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    items = []
    state = {"host": host, "drops": drop}

    def method_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem" and refuse:
            log.write(f"refused {params.unpack()[0]} {sender}\n")
            invocation.return_dbus_error("org.kde.StatusNotifierWatcher.Error.Refused",
                                         "this watcher takes no items")
            return
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            log.write(f"registered {service} {sender}\n")
            connection.emit_signal(None, PATH, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
            invocation.return_value(None)
            if state["drops"] > 0:
                state["drops"] -= 1
                GLib.timeout_add(100, give_up, service)
            return
        invocation.return_value(None)

    def give_up(service):
        items.remove(service)
        log.write(f"dropped {service}\n")
        bus.emit_signal(None, PATH, NAME, "StatusNotifierItemUnregistered",
                        GLib.Variant("(s)", (service,)))
        return GLib.SOURCE_REMOVE

    def get_property(connection, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", state["host"]),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[name]

    def item_signal(connection, sender, path, interface, name, params):
        log.write(f"signal {name} {sender}\n")

    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object(PATH, info, method_call, get_property, None)
    bus.signal_subscribe(None, "org.kde.StatusNotifierItem", None, None, None,
                         Gio.DBusSignalFlags.NONE, item_signal)

    status = 0

    def lost(*_):
        nonlocal status
        status = 1
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: log.write("ready\n"), lost)
    def set_host(present):
        state["host"] = present
        log.write(f"host {'yes' if present else 'no'}\n")
        bus.emit_signal(None, PATH, NAME, "StatusNotifierHost" + (
            "Registered" if present else "Unregistered"), None)
        return GLib.SOURCE_CONTINUE

    hosts = []

    def restart():
        items.clear()
        log.write("restarted\n")
        hosts.append(Gio.bus_own_name_on_connection(
            bus, f"org.kde.StatusNotifierHost-{os.getpid()}-{len(hosts) + 1}",
            Gio.BusNameOwnerFlags.NONE, None, None))
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGHUP, restart)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: set_host(True))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: set_host(False))
    loop.run()
    return status


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--no-host", action="store_true")
    parser.add_argument("--drop", type=int, default=0)
    options = parser.parse_args()
    sys.exit(main(options.log, refuse=options.refuse, host=not options.no_host,
                  drop=options.drop))
