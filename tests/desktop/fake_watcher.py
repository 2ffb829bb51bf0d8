#!/usr/bin/python3
"""A desktop panel's org.kde.StatusNotifierWatcher, reduced to what the tray's tests watch.

Owns the watcher name on the session bus, takes item registrations and, as a panel's host does,
listens to the NewIcon, NewToolTip and NewStatus signals of every item. Each happening is one line
in the log file named by the only argument: "ready", "registered SERVICE SENDER",
"signal NAME SENDER". Ends on SIGTERM; exits 1 when another process holds the watcher name.
"""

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
</interface></node>"""


def main(log_path):
    log = open(log_path, "a", buffering=1)
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    items = []

    def method_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            log.write(f"registered {service} {sender}\n")
            connection.emit_signal(None, PATH, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def get_property(connection, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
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
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
