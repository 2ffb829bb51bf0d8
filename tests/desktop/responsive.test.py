"""The UI thread never waits for a CLI run: while the local read hangs, the window still shows
and hides and the other commands are answered."""

import unittest

from harness import (DesktopTest, close_window, find_main_window, is_viewable, wait_until)

START_READ = """
    window.__pending = "waiting";
    window.__QUORVEL__.invoke("get_agents").then(
        (reply) => { window.__pending = reply.error || reply.health; },
        (error) => { window.__pending = "rejected: " + error.message; });
"""


class Responsive(DesktopTest):

    def test_a_hanging_read_blocks_nothing_else(self):
        self.window_manager()
        driver = self.start_driver({"QUORVEL_STANDIN_HANG": "1",
                                    "QUORVEL_STANDIN_ONLY": "agents --json"})
        window = find_main_window(driver.app_pid())
        driver.execute(START_READ)
        wait_until(lambda: "agents --json" in self.scenario.cli_runs(), "the read to start")

        roster = driver.invoke("get_roster")["ok"]
        self.assertIsNone(roster["error"])
        federated = driver.invoke("get_agents_federated")["ok"]
        self.assertTrue(federated["command"].endswith("--federated"))

        close_window(window)
        wait_until(lambda: not is_viewable(window), "the window to hide")
        self.assertEqual(driver.invoke("show_main_window"), {"ok": None})
        wait_until(lambda: is_viewable(window), "the window to show")

        self.assertEqual(driver.execute("return window.__pending"), "waiting")


if __name__ == "__main__":
    unittest.main(verbosity=2)
