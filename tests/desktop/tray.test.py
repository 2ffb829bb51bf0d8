"""The tray icon and its menu, driven the way desktop panels drive them: a StatusNotifierWatcher
(the fake one) that registers the item, reads its properties and menu and sends clicks; an XEmbed
tray (trayer) that docks the fallback icon when no watcher exists."""

import json
import os
import signal
import subprocess
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

from harness import (assert_stays, close_window, find_main_window, is_viewable, run,  # noqa: E402
                     wait_until, windows_of_type, xprop)
from tray_harness import (GREEN, READING, RED, Item, TrayTest, has_owner, item_service,
                          tray_pixmaps)

FEDERATED = "Federated: all peers  (Configure a peer to enable)"


# The menu table as dbusmenu carries it; every property of every entry, ids left out.
def _item(label, enabled=True, **more):
    return {"type": "standard", "label": label, "enabled": enabled, "visible": True, **more}


SEPARATOR = {"type": "separator", "enabled": True, "visible": True}
MENU = [
    _item(READING, enabled=False),
    SEPARATOR,
    _item("Open Quorvel"),
    _item("Scope", **{"children-display": "submenu", "children": [
        _item("This machine", **{"toggle-type": "checkmark", "toggle-state": 1}),
        _item(FEDERATED, enabled=False),
    ]}),
    _item("Refresh"),
    SEPARATOR,
    _item("Quit Quorvel"),
]


def without_ids(entries):
    return [{k: (without_ids(v) if k == "children" else v) for k, v in e.items() if k != "id"}
            for e in entries]


class StatusNotifier(TrayTest):

    def test_item_registers_with_its_attributes_menu_and_reading_state(self):
        watcher = self.watcher()
        # No local read ever finishes: the tray keeps what it was built with.
        tray = self.start_tray(env_overrides={"QUORVEL_STANDIN_HANG": "1",
                                              "QUORVEL_STANDIN_ONLY": "agents --json"})
        item = self.registered_item(watcher, tray.pid)
        self.assertEqual(watcher.registered(), [item.service])

        props = item.props()
        self.assertEqual({k: props[k] for k in ("Id", "Category", "Status", "Title", "ItemIsMenu",
                                                "IconName")},
                         {"Id": "quorvel-tray", "Category": "ApplicationStatus",
                          "Status": "Active", "Title": "Quorvel", "ItemIsMenu": False,
                          "IconName": ""})
        self.assertEqual(props["ToolTip"], ("", [], READING, ""))
        self.assertEqual(item.pixmaps(), tray_pixmaps("grey"))
        # Hosts pick the size nearest their panel's: each size is offered once.
        self.assertEqual([(w, h) for w, h, _ in item.pixmaps()],
                         [(16, 16), (22, 22), (24, 24), (32, 32), (48, 48), (64, 64)])
        self.assertEqual(without_ids(item.layout()), MENU)
        self.assert_no_glib_complaints(tray)

    def test_icon_and_tooltip_follow_each_local_read(self):
        watcher = self.watcher()
        tray = self.start_tray()
        item = self.registered_item(watcher, tray.pid)
        wait_until(lambda: item.tooltip_text() == GREEN, "the Green tooltip")
        self.assertEqual(item.pixmaps(), tray_pixmaps("green"))
        # The header tells the health too: hosts without tooltips (GNOME's) show only the menu.
        self.assertEqual(item.layout()[0]["label"], GREEN)
        self.assertEqual(item.prop("IconAccessibleDesc"), GREEN)

        icons, tooltips = watcher.signals("NewIcon"), watcher.signals("NewToolTip")
        self.break_the_report()
        item.click("Refresh")
        wait_until(lambda: item.tooltip_text() == RED, "the Red tooltip")
        self.assertEqual(item.pixmaps(), tray_pixmaps("red"))
        self.assertEqual(item.layout()[0]["label"], RED)
        # A host re-reads on these signals; without them it keeps showing the old icon.
        self.assertGreater(watcher.signals("NewIcon"), icons)
        self.assertGreater(watcher.signals("NewToolTip"), tooltips)

    def test_tray_icon_symbolic_names_the_themed_icon_of_each_health(self):
        # Panels that recolour their items draw the named symbolic icon; the pictures stay
        # the fallback. A change of tray.json shows at the next read; a wrong value is the
        # colour icon, named once on stderr however many reads see it.
        watcher = self.watcher()
        config = os.path.join(self.scenario.quorvel_home, "tray.json")
        with open(config, "w") as f:
            json.dump({"tray_icon": "symbolic"}, f)
        tray = self.start_tray()
        item = self.registered_item(watcher, tray.pid)
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        self.assertEqual(item.prop("IconName"), "quorvel-tray-green-symbolic")
        self.assertEqual(item.pixmaps(), tray_pixmaps("green"))
        # Not installed: the build tree's icons, where hosts look for the name.
        theme = item.prop("IconThemePath")
        for health in ("grey", "green", "yellow", "red"):
            self.assertTrue(os.path.isfile(os.path.join(
                theme, "hicolor", "scalable", "status", f"quorvel-tray-{health}-symbolic.svg")))

        self.break_the_report()
        item.click("Refresh")
        wait_until(lambda: item.tooltip_text() == RED, "the Red read")
        self.assertEqual(item.prop("IconName"), "quorvel-tray-red-symbolic")

        with open(config, "w") as f:
            json.dump({"tray_icon": "color"}, f)
        item.click("Refresh")
        wait_until(lambda: item.prop("IconName") == "", "the colour icon")
        tooltips = watcher.signals("NewToolTip")
        item.click("Refresh")
        wait_until(lambda: watcher.signals("NewToolTip") > tooltips, "another read applied")
        self.assertEqual(item.pixmaps(), tray_pixmaps("red"))
        line = ('tray: tray_icon in tray.json is "color"; allowed: "colour", "symbolic"; '
                'showing "colour"')
        wait_until(lambda: line in tray.stderr(), "the refused value named")
        self.assertEqual(tray.stderr().count("tray_icon in tray.json"), 1, tray.stderr())

    def test_a_federated_read_leaves_icon_and_tooltip_alone(self):
        self.window_manager()
        watcher = self.watcher()
        driver = self.start_driver()
        item = self.registered_item(watcher, driver.app_pid())
        window = find_main_window(driver.app_pid())
        close_window(window)  # a hidden page does not refresh on its own
        wait_until(lambda: not is_viewable(window), "the window to hide")
        wait_until(lambda: item.tooltip_text() == GREEN, "the Green tooltip")
        before = self.scenario.wait_cli_quiet()
        signals = watcher.signals("NewIcon"), watcher.signals("NewToolTip")

        federated = driver.invoke("get_agents_federated")["ok"]
        self.assertEqual((federated["health"], len(federated["report"]["agents"])), ("yellow", 4))
        after = self.scenario.wait_cli_quiet()
        self.assertEqual(after[len(before):], ["agents --json --federated"])
        self.assertEqual((watcher.signals("NewIcon"), watcher.signals("NewToolTip")), signals)
        self.assertEqual(item.tooltip_text(), GREEN)
        self.assertEqual(item.pixmaps(), tray_pixmaps("green"))

    def test_open_and_left_click_show_the_window_and_nothing_else_does(self):
        self.window_manager()
        watcher = self.watcher()
        tray = self.start_tray()
        window = tray.main_window()
        item = self.registered_item(watcher, tray.pid)
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        runs = self.scenario.wait_cli_quiet()

        for label in ("This machine", GREEN, FEDERATED):  # GREEN: the header, after the read
            try:
                item.click(label)
            except GLib.Error:
                pass  # a host may be told off for clicking a disabled entry; all that counts is
                # that nothing happens
        item.activate("SecondaryActivate")
        item.scroll()
        # A host that asks the item to show its menu itself gets the same menu.
        item.activate("ContextMenu")
        wait_until(lambda: windows_of_type(tray.pid, "POPUP_MENU"), "the menu")
        run(["xdotool", "key", "Escape"])
        wait_until(lambda: not windows_of_type(tray.pid, "POPUP_MENU"), "the menu to close")
        self.assertEqual(self.scenario.wait_cli_quiet(), runs, "no read may start")
        self.assertFalse(is_viewable(window))
        self.assertEqual(without_ids(item.layout()), [_item(GREEN, enabled=False)] + MENU[1:],
                         "the menu stays as it was built, but for the header's health")

        for how, show in (("Activate", lambda: item.activate()),
                          ("Open Quorvel", lambda: item.click("Open Quorvel"))):
            with self.subTest(how):
                show()
                wait_until(lambda: is_viewable(window), "the window to show")
                close_window(window)
                wait_until(lambda: not is_viewable(window), "the window to hide")
        self.assertIsNone(tray.process.poll())
        self.assert_no_glib_complaints(tray)

    def test_refresh_reads_once_per_burst_and_sends_the_event_for_each_choice(self):
        self.window_manager()
        watcher = self.watcher()
        # Slow local reads, so that two quick choices overlap.
        driver = self.start_driver(env_overrides={"QUORVEL_STANDIN_DELAY_MS": "1500",
                                                  "QUORVEL_STANDIN_ONLY": "agents --json"})
        item = self.registered_item(watcher, driver.app_pid())
        window = find_main_window(driver.app_pid())
        close_window(window)
        wait_until(lambda: not is_viewable(window), "the window to hide")
        driver.execute("window.__refreshed = [];"
                       "window.__QUORVEL__.listen('agents-refreshed',"
                       "  (e) => window.__refreshed.push(JSON.stringify(e.payload)));")
        events = lambda: driver.execute("return window.__refreshed")
        runs = self.scenario.wait_cli_quiet(quiet_s=3.0)  # longer than a read: all have ended
        seen = len(events())

        item.click("Refresh")
        wait_until(lambda: len(events()) == seen + 1, "the event")
        self.assertEqual(json.loads(events()[-1])["health"], "green")
        runs_after_one = self.scenario.wait_cli_quiet()
        self.assertEqual(runs_after_one[len(runs):], ["agents --json"])

        item.click("Refresh")
        item.click("Refresh")
        wait_until(lambda: len(events()) == seen + 3, "two more events")
        self.assertEqual(self.scenario.wait_cli_quiet()[len(runs_after_one):], ["agents --json"])
        self.assertEqual(events()[-1], events()[-2])
        self.assertFalse(is_viewable(window))

    def test_quit_ends_the_process_with_status_zero(self):
        watcher = self.watcher()
        tray = self.start_tray()
        item = self.registered_item(watcher, tray.pid)
        try:
            item.click("Quit Quorvel")
        except GLib.Error:
            pass  # the reply may not make it out before the process ends
        self.assertEqual(tray.wait_exit(), 0)
        self.assertFalse(has_owner(item.service))
        self.assert_no_glib_complaints(tray)

    def test_registers_with_each_watcher_that_appears(self):
        tray = self.start_tray()
        tray.main_window()
        service = item_service(tray.pid)
        wait_until(lambda: has_owner(service), "the item's name")

        first = self.watcher()  # a panel that starts after the tray
        wait_until(lambda: first.registered() == [service], "the registration")
        first.kill()  # the panel crashes ...
        second = self.watcher()  # ... and comes back
        wait_until(lambda: second.registered() == [service], "the registration again")
        item = Item(service)
        wait_until(lambda: item.tooltip_text() == GREEN, "the tooltip")
        self.assertIsNone(tray.process.poll())

    def test_a_watcher_started_anew_under_its_name_gets_the_item_again(self):
        # kded6 reloading its watcher module keeps the bus name: no owner change to see, no
        # host announced; only a host's bus name appearing, with a watcher that lists no items.
        watcher = self.watcher()
        tray = self.start_tray()
        service = item_service(tray.pid)
        wait_until(lambda: watcher.registered() == [service], "the registration")
        watcher.process.send_signal(signal.SIGHUP)
        wait_until(lambda: watcher.registered() == [service, service], "the registration again")
        # A host that registers while the item is listed brings no second registration.
        watcher.process.send_signal(signal.SIGUSR1)
        wait_until(lambda: watcher.lines().count("host yes") == 1, "the host announced")
        time.sleep(1)
        self.assertEqual(watcher.registered(), [service, service])
        self.assertEqual(xembed_windows(tray.pid), [], "the item stayed shown throughout")


# XEmbed: the plug window that GtkStatusIcon docks into a tray.

def xembed_icon(pid):
    """The tray process's icon window, once a tray has taken it in, else None."""
    for window in run(["xdotool", "search", "--pid", str(pid)], check=False).stdout.split():
        if "_XEMBED_INFO(" in xprop(window, "_XEMBED_INFO") and is_viewable(window):
            return window
    return None


def xembed_windows(pid):
    """Every XEmbed plug window of the tray process, docked or not."""
    found = run(["xdotool", "search", "--pid", str(pid)], check=False).stdout.split()
    return [w for w in found if "_XEMBED_INFO(" in xprop(w, "_XEMBED_INFO")]


def centre(window):
    info = run(["xwininfo", "-id", window]).stdout
    field = lambda label: int(info.split(label)[1].split()[0])
    return (field("Absolute upper-left X:") + field("Width:") // 2,
            field("Absolute upper-left Y:") + field("Height:") // 2)


def first_row_is_checked(menu, folder):
    """Whether the selected first entry of a menu window shows a ticked box.

    On the selection's colour the box is a white outline left of the label; a tick is white
    inside it, an empty box has nothing inside."""
    path = os.path.join(folder, "menu.png")
    run(["convert", f"x:{menu}", path])
    shot = GdkPixbuf.Pixbuf.new_from_file(path)
    pixels, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    colour = lambda x, y: tuple(pixels[y * stride + x * n:y * stride + x * n + 3])
    selected = [y for y in range(shot.get_height()) if colour(1, y)[2] > 180 and colour(1, y)[0] < 120]
    band = [y for y in selected if y - selected[0] < 40]  # the first selected entry
    white = [(x, y) for y in band for x in range(min(shot.get_width(), 40))
             if min(colour(x, y)) > 240]
    if not white:
        return False
    left = min(x for x, _ in white)
    white = [(x, y) for x, y in white if x <= left + 16]  # the box, not the label after it
    right = max(x for x, _ in white)
    top, bottom = min(y for _, y in white), max(y for _, y in white)
    if right - left < 8 or bottom - top > 24:
        return False
    tick = [(x, y) for x, y in white if left + 2 <= x <= right - 2 and top + 2 <= y <= bottom - 2]
    return len(tick) >= 8


def has_cream(window):
    """Whether the window shows the icon's cream tile, colour (247, 241, 232)."""
    shot = run(["convert", f"x:{window}", "-depth", "8", "txt:-"], check=False).stdout
    return "#F7F1E8" in shot


class XEmbed(TrayTest):

    def start_trayer(self):
        trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--height", "32",
                                   "--widthtype", "request", "--SetDockType", "true"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (trayer.terminate(), trayer.wait(timeout=30)))
        return trayer

    def test_without_a_watcher_the_icon_docks_in_an_xembed_tray(self):
        self.start_trayer()
        started = time.monotonic()
        tray = self.start_tray()
        window = tray.main_window()
        icon = wait_until(lambda: xembed_icon(tray.pid), "the icon in the XEmbed tray")
        wait_until(lambda: has_cream(icon), "the icon's image")
        # The icon has a place: a start by hand leaves the window hidden all the same.
        assert_stays(lambda: not is_viewable(window), max(0.0, started + 7 - time.monotonic()),
                     "the window hidden with the icon in a tray")
        x, y = centre(icon)

        run(["xdotool", "mousemove", str(x), str(y)])
        wait_until(lambda: windows_of_type(tray.pid, "TOOLTIP"), "the tooltip")
        run(["xdotool", "click", "3"])
        wait_until(lambda: windows_of_type(tray.pid, "POPUP_MENU"), "the menu")
        self.assertFalse(is_viewable(window), "a right click only opens the menu")
        run(["xdotool", "key", "Escape"])
        wait_until(lambda: not windows_of_type(tray.pid, "POPUP_MENU"), "the menu to close")

        # The window comes with the release of the left button, not with its press.
        run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"])
        assert_stays(lambda: not is_viewable(window), 0.5, "the window hidden while pressed")
        run(["xdotool", "mouseup", "1"])
        wait_until(lambda: is_viewable(window), "the window to show on a left click")

        # A watcher appears: the item takes over and the XEmbed icon leaves the tray.
        watcher = self.watcher()
        self.registered_item(watcher, tray.pid)
        wait_until(lambda: xembed_icon(tray.pid) is None, "the XEmbed icon to go")
        self.assert_no_glib_complaints(tray)

    def test_a_watcher_without_a_host_or_that_refuses_leaves_the_xembed_icon(self):
        """Only a watcher that takes the item and reports a host means a panel shows it."""
        self.start_trayer()
        for case, options in (("no host", ["--no-host"]), ("refused", ["--refuse"])):
            with self.subTest(case):
                watcher = self.watcher(options)
                tray = self.start_tray()
                try:
                    self.check_xembed_beside(watcher, tray, case)
                finally:
                    tray.stop()
                    watcher.stop()  # the next case's watcher needs the name

    def test_a_panel_that_shows_the_item_never_gets_an_xembed_icon_beside_it(self):
        """Neither on a normal start nor when the watcher gives the item up twice and takes it
        again (as GNOME's extension can): the stand-in icon is not even made for a moment."""
        self.start_trayer()
        for case, options, registrations in (("normal start", [], 1),
                                             ("two drops", ["--drop", "2"], 3)):
            with self.subTest(case):
                watcher = self.watcher(options)
                tray = self.start_tray()
                try:
                    service = item_service(tray.pid)
                    made = set()

                    def settled():
                        made.update(xembed_windows(tray.pid))
                        return (watcher.registered() == [service] * registrations and
                                Item(service).tooltip_text() == GREEN)

                    wait_until(settled, "the item to be taken and show the first read")
                    self.assertEqual(watcher.dropped(), [service] * (registrations - 1))
                    self.assertEqual(made, set())
                    # Past the fallback's wait: an icon armed by the start would be made now.
                    # Polled without a pause, so that one that lives a moment is seen too.
                    assert_stays(lambda: not xembed_windows(tray.pid), 4, "no XEmbed icon",
                                 interval=0)
                    self.assertEqual(watcher.registered(), [service] * registrations)
                    self.assert_no_glib_complaints(tray)
                finally:
                    tray.stop()
                    watcher.stop()

    def check_xembed_beside(self, watcher, tray, case):
        service = item_service(tray.pid)
        wait_until(lambda: service in watcher.registered() + watcher.refused(), "the registration")
        icon = wait_until(lambda: xembed_icon(tray.pid), "the icon in the XEmbed tray")
        wait_until(lambda: has_cream(icon), "the icon's image")
        if case == "no host":
            # A panel starts reading items: the item alone shows, and again when it goes.
            watcher.set_host(True)
            wait_until(lambda: xembed_icon(tray.pid) is None, "the XEmbed icon to go")
            watcher.set_host(False)
            wait_until(lambda: xembed_icon(tray.pid), "the XEmbed icon to come back")
        self.assert_no_glib_complaints(tray)

    def test_the_xembed_menu_opens_refreshes_keeps_its_check_mark_and_quits(self):
        self.window_manager()
        self.start_trayer()
        tray = self.start_tray()
        window = tray.main_window()
        icon = wait_until(lambda: xembed_icon(tray.pid), "the icon in the XEmbed tray")
        wait_until(lambda: has_cream(icon), "the icon's image")
        runs = self.scenario.wait_cli_quiet()

        def menu(*keys):
            """Right-clicks the icon, then presses `keys` in its menu."""
            x, y = centre(icon)
            run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
            wait_until(lambda: windows_of_type(tray.pid, "POPUP_MENU"), "the menu")
            run(["xdotool", "key", *keys])

        def close_menus():
            run(["xdotool", "key", "Escape", "Escape"])
            wait_until(lambda: not windows_of_type(tray.pid, "POPUP_MENU"), "the menu to close")

        # Keyboard order skips the disabled header: Open, Scope, Refresh, Quit.
        menu("Down", "Return")
        wait_until(lambda: is_viewable(window), "Open Quorvel to show the window")
        close_window(window)
        wait_until(lambda: not is_viewable(window), "the window to hide")
        runs = self.scenario.wait_cli_quiet()  # the page reads when its window takes the focus

        menu("Down", "Down", "Down", "Return")
        wait_until(lambda: len(self.scenario.cli_runs()) > len(runs), "Refresh to read")
        runs = self.scenario.wait_cli_quiet()
        self.assertEqual(runs[-1], "agents --json")

        for choose_it in (False, True, False):
            menu("Down", "Down", "Right")
            submenu = wait_until(lambda: len(windows_of_type(tray.pid, "POPUP_MENU")) == 2 and
                                 windows_of_type(tray.pid, "POPUP_MENU"), "the Scope submenu")
            with self.subTest(after_choosing=not choose_it):
                self.assertTrue(any(first_row_is_checked(m, self.scenario.root) for m in submenu),
                                "This machine carries its check mark")
            if choose_it:
                run(["xdotool", "key", "Return"])
                wait_until(lambda: not windows_of_type(tray.pid, "POPUP_MENU"), "the menu to go")
            else:
                close_menus()
        self.assertEqual(self.scenario.wait_cli_quiet(), runs, "This machine starts no read")
        self.assertFalse(is_viewable(window))

        menu("Down", "Down", "Down", "Down", "Return")
        self.assertEqual(tray.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
