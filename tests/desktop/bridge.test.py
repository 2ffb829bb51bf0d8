"""The page bridge in the real web view: every command round-trips from the page, bridge faults
are rejected before any CLI run, a change sends "agents-refreshed" before its reply, and
overlapping reads share one run."""

import json
import os
import unittest

from harness import (DesktopTest, close_window, find_main_window, is_viewable, launch,
                     wait_until)

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
ROSTER_COMMANDS = ("agents list", "agents enable", "agents disable")


def roster_runs(runs):
    return [r for r in runs if r.startswith(ROSTER_COMMANDS)]


class Bridge(DesktopTest):

    data = DATA  # fixed dates: two reads of it give equal records

    def test_each_command_round_trips(self):
        self.window_manager()
        driver = self.start_driver()

        local = driver.invoke("get_agents")["ok"]
        status, stdout, _ = launch(self.scenario, ["--selftest"])
        self.assertEqual(local, json.loads(stdout), "the reply is the self-test's record")

        federated = driver.invoke("get_agents_federated")["ok"]
        self.assertTrue(federated["command"].endswith("agents --json --federated"))
        with open(os.path.join(DATA, "federated.json")) as f:
            expected_ids = [a["id"] for a in json.load(f)["agents"]]
        self.assertEqual([a["id"] for a in federated["report"]["agents"]], expected_ids)

        roster = driver.invoke("get_roster")["ok"]
        with open(os.path.join(DATA, "roster.json")) as f:
            expected = {a["id"]: a.get("enabled", True) for a in json.load(f)["agents"]}
        self.assertIsNone(roster["error"])
        self.assertEqual({a["id"]: a["enabled"] for a in roster["report"]["agents"]}, expected)

        before = len(self.scenario.cli_runs())
        changed = driver.invoke("set_agent_enabled", {"agentId": "cursor", "enabled": True})["ok"]
        self.assertTrue(next(a for a in changed["report"]["agents"] if a["id"] == "cursor")["enabled"])
        # The change, the refresh that the event carries, then the roster read of the reply.
        after = self.scenario.cli_runs()[before:]
        self.assertEqual(roster_runs(after), ["agents enable cursor", "agents list --json"])
        self.assertIn("agents --json", after)

        window = find_main_window(driver.app_pid())
        close_window(window)
        wait_until(lambda: not is_viewable(window), "the window to hide")
        self.assertEqual(driver.invoke("show_main_window"), {"ok": None})
        wait_until(lambda: is_viewable(window), "the window to show")

    def test_bridge_faults_are_rejected_without_a_cli_run(self):
        driver = self.start_driver()
        cases = [
            ("unknown name", "get_everything", None, 'unknown command "get_everything"'),
            ("name differing in case", "Get_Agents", None, 'unknown command "Get_Agents"'),
            ("missing enabled", "set_agent_enabled", {"agentId": "codex"},
             "set_agent_enabled: missing argument enabled"),
            ("enabled as text", "set_agent_enabled", {"agentId": "codex", "enabled": "true"},
             "set_agent_enabled: argument enabled must be a boolean"),
            ("missing agentId", "set_agent_enabled", {"enabled": True},
             "set_agent_enabled: missing argument agentId"),
            ("agentId as number", "set_agent_enabled", {"agentId": 7, "enabled": True},
             "set_agent_enabled: argument agentId must be a text"),
            ("no arguments at all", "set_agent_enabled", None,
             "set_agent_enabled: missing argument agentId"),
        ]
        for name, command, args, rejection in cases:
            with self.subTest(name):
                self.assertEqual(driver.invoke(command, args), {"error": rejection})
        self.assertEqual(roster_runs(self.scenario.cli_runs()), [])

    def test_invalid_agent_id_is_a_failure_reply_without_a_cli_run(self):
        driver = self.start_driver()
        cases = [
            ("", '""'),
            ("a" * 65, '"' + "a" * 65 + '"'),
            ("Claude", '"Claude"'),
            ("-codex", '"-codex"'),
            ("co dex", '"co dex"'),
            ("cod\u00e9x", '"cod\u00e9x"'),
            ('say"hi', '"say\\"hi"'),
            ("tab\there", '"tab\\there"'),
        ]
        for agent_id, quoted in cases:
            with self.subTest(agent_id):
                reply = driver.invoke("set_agent_enabled", {"agentId": agent_id, "enabled": False})
                self.assertEqual(reply, {"ok": {"report": None,
                                                "error": f"Invalid agent id: {quoted}"}})
        self.assertEqual(roster_runs(self.scenario.cli_runs()), [])

    def test_a_change_sends_the_event_before_its_reply(self):
        driver = self.start_driver()
        script = """
            const [agentId, done] = [arguments[0], arguments[arguments.length - 1]];
            const seen = [];
            window.__QUORVEL__.listen("agents-refreshed", (e) => seen.push(["event", e.event, e.payload]));
            window.__QUORVEL__.invoke("set_agent_enabled", {agentId, enabled: false}).then(
                (reply) => done([...seen, ["reply", reply]]),
                (error) => done([...seen, ["rejected", String(error)]]));
        """
        seen = driver.execute_async(script, "codex")
        self.assertEqual([entry[0] for entry in seen], ["event", "reply"])
        self.assertEqual(seen[0][1], "agents-refreshed")
        self.assertEqual(seen[0][2]["command"], driver.invoke("get_agents")["ok"]["command"])
        self.assertIn("report", seen[0][2])

        # A change that the CLI refuses: the error in the reply, no refresh, no event.
        before = len(self.scenario.cli_runs())
        seen = driver.execute_async(script, "nobody")
        self.assertEqual([entry[0] for entry in seen], ["reply"])
        self.assertIsNone(seen[0][1]["report"])
        self.assertIn("no such agent: nobody", seen[0][1]["error"])
        self.assertEqual(self.scenario.cli_runs()[before:], ["agents disable nobody"])

    def test_overlapping_reads_share_one_cli_run(self):
        driver = self.start_driver({"QUORVEL_STANDIN_DELAY_MS": "1500",
                                    "QUORVEL_STANDIN_ONLY": "agents --json"})
        before = len(self.scenario.wait_cli_quiet(quiet_s=2.0))
        replies = driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const bridge = window.__QUORVEL__;
            Promise.all([bridge.invoke("get_agents"), bridge.invoke("get_agents")]).then(done);
        """)
        self.assertEqual(self.scenario.cli_runs()[before:], ["agents --json"])
        self.assertEqual(replies[0], replies[1])

    def test_page_keeps_its_state_across_close_and_show(self):
        self.window_manager()
        driver = self.start_driver()
        window = find_main_window(driver.app_pid())
        wait_until(lambda: is_viewable(window), "the window to show")
        driver.execute("window.__kept = 42; document.body.dataset.kept = 'yes';")

        close_window(window)
        wait_until(lambda: not is_viewable(window), "the window to hide")
        self.assertIsNone(self.driver_tray_status(driver), "closing must not end the tray")
        self.assertEqual(driver.invoke("show_main_window"), {"ok": None})
        wait_until(lambda: is_viewable(window), "the window to show again")

        self.assertEqual(driver.execute("return [window.__kept, document.body.dataset.kept,"
                                        " performance.getEntriesByType('navigation').length]"),
                         [42, "yes", 1])

    @staticmethod
    def driver_tray_status(driver):
        pid = driver.app_pid()
        return None if pid and os.path.exists(f"/proc/{pid}") else "gone"


if __name__ == "__main__":
    unittest.main(verbosity=2)
