"""The CTest wiring of this build, read back from CTest itself: a test without a tier label runs in
no tier's selection, and a test on the X server or the engine under another lock than the desktop
one runs beside the timing-tight tests. Neither fault fails anything else.

    ctest_labels.test.py CTEST BUILD_DIR
"""

import json
import subprocess
import sys
import unittest

TIERS = {"unit", "integration", "presence", "desktop", "page", "package", "screenshots"}
LOCKS = {"quorvel_desktop", "quorvel_package"}
# Commands that start an X server (the desktop session, the desktop runner) take the desktop lock.
DESKTOP_COMMANDS = ("support/desktop.py", "run_desktop_test.sh")


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


class CTestWiring(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ctest, build = sys.argv[1], sys.argv[2]
        shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                               capture_output=True, text=True, check=True)
        cls.tests = json.loads(shown.stdout)["tests"]

    def test_every_test_has_exactly_one_tier(self):
        for test in self.tests:
            with self.subTest(test["name"]):
                tiers = TIERS & set(properties(test).get("LABELS", []))
                self.assertEqual(len(tiers), 1, f"tiers {sorted(tiers)}")

    def test_every_lock_is_a_known_one(self):
        for test in self.tests:
            with self.subTest(test["name"]):
                self.assertLessEqual(set(properties(test).get("RESOURCE_LOCK", [])), LOCKS)

    def test_every_test_on_an_x_server_takes_the_desktop_lock(self):
        for test in self.tests:
            command = " ".join(test.get("command", []))
            if any(marker in command for marker in DESKTOP_COMMANDS):
                with self.subTest(test["name"]):
                    self.assertIn("quorvel_desktop", properties(test).get("RESOURCE_LOCK", []))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
