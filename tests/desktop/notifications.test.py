"""Desktop notifications of the memory's health, against a real notification server: dunst on the
test's display and private bus (`dunstctl` reads and clicks what it shows; its context menu runs
a dmenu stand-in that picks the "Open Quorvel" button). The tray's reads are started from its
menu, the way a panel sends the click, and the stand-in's report turns Green, Yellow or Red."""

import json
import os
import shutil
import subprocess
import unittest

from harness import (WAIT_S, assert_stays, close_window, find_main_window, is_viewable, run,  # noqa: E402
                     tray_pids, wait_until)
from tray_harness import GREEN, RED, TrayTest, has_owner  # noqa: E402

SERVICE = "org.freedesktop.Notifications"
TITLE = "Quorvel needs attention"
YELLOW = "Quorvel \u00b7 Usable; attention warranted (3 agents \u00b7 2 live)"
UNAVAILABLE = "tray: desktop notifications unavailable: "
LOGIN = "--at-login"
LOGIN_VERDICT_S = 15  # how long a login start waits for a panel to show the icon
BACKGROUND = "Quorvel is running in the background"
BACKGROUND_BODY = ("Open it from the applications menu. To see its icon in the top bar, turn on an "
                   "AppIndicator extension (\u201cAppIndicator and KStatusNotifierItem Support\u201d).")
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons")

# Never expire: a slow machine must not lose a notification before the test looks at it.
DUNSTRC = """[global]
dmenu = {picker}
[urgency_low]
timeout = 0
[urgency_normal]
timeout = 0
[urgency_critical]
timeout = 0
"""

# dunst lists each action as "#LABEL (SUMMARY) [ID,ACTION]"; this one picks the button.
PICKER = """#!/bin/sh
grep ',open]$'
"""


class Dunst:
    """dunst with a configuration of the test's, owning the notification service name."""

    def __init__(self, scenario):
        self.env = scenario.env
        config = os.path.join(scenario.root, "dunstrc")
        picker = os.path.join(scenario.root, "pick-open")
        with open(picker, "w") as f:
            f.write(PICKER)
        os.chmod(picker, 0o755)
        with open(config, "w") as f:
            f.write(DUNSTRC.format(picker=picker))
        self.log = open(os.path.join(scenario.root, "dunst.log"), "w")
        self.process = subprocess.Popen(["dunst", "-config", config], env=self.env,
                                        stdout=self.log, stderr=self.log)
        wait_until(lambda: has_owner(SERVICE), "dunst to own the notification service")

    def ctl(self, *args):
        return run(["dunstctl", *args], env=self.env).stdout.strip()

    def displayed(self):
        return int(self.ctl("count", "displayed"))

    def history(self):
        """What dunst has taken off the screen, newest first: [{summary, body, ...}]."""
        entries = json.loads(self.ctl("history"))["data"][0]
        return [{key: value["data"] for key, value in entry.items()} for entry in entries]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=WAIT_S)
        self.log.close()
        wait_until(lambda: not has_owner(SERVICE), "dunst to leave the bus")


class Notifications(TrayTest):

    def setUp(self):
        super().setUp()
        self.agents = os.path.join(self.data_folder, "agents.json")
        with open(self.agents) as f:
            self.green = f.read()

    def dunst(self):
        dunst = Dunst(self.scenario)
        self.addCleanup(dunst.stop)
        return dunst

    def tray_with_item(self, watcher=None):
        watcher = watcher or self.watcher()
        tray = self.start_tray()
        return tray, self.registered_item(watcher, tray.pid)

    def tray_lines(self, tray):
        return [line for line in tray.stderr().splitlines() if line.startswith("tray:")]

    def set_notify_on(self, value):
        with open(os.path.join(self.scenario.quorvel_home, "tray.json"), "w") as f:
            json.dump({"notify_on": value}, f)

    def report(self, health):
        if health == "red":
            self.break_the_report()
            return
        report = json.loads(self.green)
        if health == "yellow":
            report["agents"][2]["parse_error"] = "manifest: unexpected end of file"
        with open(self.agents, "w") as f:
            json.dump(report, f)

    def read(self, item, health):
        """Turns the report to `health`, has the tray read it and waits for the tooltip."""
        self.report(health)
        tooltip = {"green": GREEN, "yellow": YELLOW, "red": RED}[health]
        item.click("Refresh")
        wait_until(lambda: item.tooltip_text() == tooltip, f"a {health} read")

    def settled(self, item):
        """A further read of the same report: what the read before sent has reached the server
        by the time this one's tooltip is set (one UI thread, one bus connection, in order)."""
        tooltip = item.tooltip_text()
        item.click("Refresh")
        self.scenario.wait_cli_quiet()
        self.assertEqual(item.tooltip_text(), tooltip)

    def test_a_fall_into_red_notifies_once_and_the_recovery_withdraws_it(self):
        dunst = self.dunst()
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session", f"interface='{SERVICE}',member='Notify'"],
            env=self.scenario.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(monitor.wait, WAIT_S)
        self.addCleanup(monitor.terminate)
        tray, item = self.tray_with_item()
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")

        self.read(item, "red")
        wait_until(lambda: dunst.displayed() == 1, "the notification")
        self.read(item, "red")  # still Red: no second one
        self.settled(item)
        self.assertEqual((dunst.displayed(), dunst.history()), (1, []))

        self.read(item, "green")
        wait_until(lambda: dunst.displayed() == 0, "the notification to be withdrawn")
        self.settled(item)
        shown = dunst.history()
        self.assertEqual([(n["summary"], n["body"], n["appname"]) for n in shown],
                         [(TITLE, RED, "Quorvel")])
        self.assertIsNone(tray.process.poll())
        self.assertNotIn("tray:", tray.stderr())

        monitor.terminate()
        sent = monitor.communicate(timeout=WAIT_S)[0]
        calls = sent.split("method call ")[1:]
        self.assertEqual(len(calls), 1, sent)
        # Ties it to the desktop entry (the desktop's name and icon for the app) and carries the
        # app's image, since no icon theme in this sandbox has it.
        for part in ('string "desktop-entry"', 'string "dev.quorvel.Tray"',
                     'string "image-data"', 'string "Open Quorvel"'):
            self.assertIn(part, calls[0])

    def test_clicking_it_or_its_button_shows_the_window(self):
        self.window_manager()
        # An installed icon theme entry: the notification names its file.
        icon = os.path.join(self.scenario.data_home, "icons", "hicolor", "48x48", "apps",
                            "dev.quorvel.Tray.png")
        os.makedirs(os.path.dirname(icon))
        shutil.copy(os.path.join(ICONS, "window-icon.png"), icon)
        watcher = self.watcher()
        cases = (("the notification", lambda d: d.ctl("action", "0"), False),
                 ("its Open Quorvel button", lambda d: d.ctl("context"), False),
                 ("the notification, the window's process ended", lambda d: d.ctl("action", "0"),
                  True))
        for how, click, unloaded in cases:
            with self.subTest(how):
                with open(os.path.join(self.scenario.quorvel_home, "tray.json"), "w") as f:
                    json.dump({"unload_page_after": 0 if unloaded else False}, f)
                dunst = Dunst(self.scenario)
                try:
                    tray, item = self.tray_with_item(watcher)
                    wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
                    if unloaded:
                        wait_until(lambda: tray_pids(tray.pid) == [tray.pid],
                                   "the window process to end")
                    self.read(item, "red")
                    wait_until(lambda: dunst.displayed() == 1, "the notification")
                    self.assertFalse(any(is_viewable(w) for w in [find_main_window(tray.pid)] if w))
                    click(dunst)
                    window = wait_until(lambda: find_main_window(tray.pid), "the window")
                    wait_until(lambda: is_viewable(window), "the window to show")
                    close_window(window)
                    dunst.ctl("close-all")
                    self.assertEqual([n["icon_path"] for n in dunst.history()], [icon])
                    tray.stop()
                    self.report("green")
                finally:
                    dunst.stop()

    def test_with_nowhere_to_show_the_icon(self):
        """No panel and no XEmbed tray, as on GNOME without an AppIndicator extension: started by
        hand, the window shows; started at login, the tray says once per login that it runs
        in the background, and the notification's button shows the window. Where a host
        shows the icon, a login start stays quiet and hidden."""
        self.window_manager()
        dunst = self.dunst()
        hidden = lambda tray: not any(is_viewable(w) for w in [find_main_window(tray.pid)] if w)

        tray = self.start_tray()
        window = wait_until(lambda: find_main_window(tray.pid), "the window")
        wait_until(lambda: is_viewable(window), "the window of a start by hand")
        self.assertEqual(dunst.displayed(), 0)
        tray.stop()

        watcher = self.watcher()
        tray = self.start_tray([LOGIN])
        self.registered_item(watcher, tray.pid)
        assert_stays(lambda: hidden(tray) and dunst.displayed() == 0, LOGIN_VERDICT_S + 2,
                     "a login start with a panel: hidden, no notification")
        tray.stop()
        watcher.stop()

        tray = self.start_tray([LOGIN])
        wait_until(lambda: dunst.displayed() == 1, "the notification", LOGIN_VERDICT_S + WAIT_S)
        self.assertTrue(hidden(tray), "the login start keeps the window hidden")
        dunst.ctl("context")  # picks "Open Quorvel"
        window = wait_until(lambda: find_main_window(tray.pid), "the window")
        wait_until(lambda: is_viewable(window), "the window, from the notification's button")
        dunst.ctl("close-all")
        self.assertEqual([(n["summary"], n["body"]) for n in dunst.history()],
                         [(BACKGROUND, BACKGROUND_BODY)])
        close_window(window)
        # A launch at login while a tray runs asks for nothing.
        again = self.start_tray([LOGIN])
        self.assertEqual(again.wait_exit(WAIT_S), 0)
        self.assertTrue(hidden(tray))
        tray.stop()

        # The same login: said once.
        tray = self.start_tray([LOGIN])
        assert_stays(lambda: hidden(tray) and dunst.displayed() == 0, LOGIN_VERDICT_S + 2,
                     "a second login start: nothing more")
        self.assertEqual(self.tray_lines(tray), [])

    def test_off_and_the_first_read_never_notify(self):
        dunst = self.dunst()
        self.set_notify_on("off")
        self.break_the_report()
        tray, item = self.tray_with_item()
        wait_until(lambda: item.tooltip_text() == RED, "the first read, Red")
        self.read(item, "green")
        self.read(item, "red")  # off
        self.read(item, "green")
        # Read anew at each read: no restart.
        self.set_notify_on("red")
        self.read(item, "red")
        wait_until(lambda: dunst.displayed() == 1, "the notification")
        self.settled(item)
        # Had the first read or the read while "off" notified, this one would fall within the
        # quiet time, or would be a second one.
        self.assertEqual((dunst.displayed(), dunst.history()), (1, []))
        self.assertNotIn("tray:", tray.stderr())

    def test_a_value_that_names_no_setting_says_so_once_and_red_notifies(self):
        dunst = self.dunst()
        self.set_notify_on("loud")
        tray, item = self.tray_with_item()
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        self.read(item, "yellow")  # not with the default
        self.read(item, "red")
        wait_until(lambda: dunst.displayed() == 1, "the notification")
        self.settled(item)
        self.assertEqual(dunst.displayed(), 1)
        line = ('tray: notify_on in tray.json is "loud"; allowed: "red", "yellow", "off"; '
                'notifying on "red"')
        self.assertEqual(self.tray_lines(tray), [line])

    def test_without_a_notification_server_nothing_else_changes(self):
        self.assertFalse(has_owner(SERVICE))
        self.set_notify_on("yellow")
        tray, item = self.tray_with_item()
        window = tray.main_window()
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        self.read(item, "yellow")  # one notification that cannot be sent
        self.read(item, "red")  # and another
        wait_until(lambda: UNAVAILABLE in tray.stderr(), "the line about it")
        self.settled(item)
        lines = self.tray_lines(tray)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(UNAVAILABLE), lines)
        self.read(item, "green")
        self.assertIsNone(tray.process.poll())
        self.assertFalse(is_viewable(window), "no dialog, no window")
        self.assertEqual(self.tray_lines(tray), lines)
        self.assertEqual(tray.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
