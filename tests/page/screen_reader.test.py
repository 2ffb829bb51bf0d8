"""What a screen reader gets: the window's accessibility tree read over AT-SPI, as Orca reads it.

The test's private session runs the accessibility bus (at-spi2-core, started on demand by the
session bus); the app starts with the bridge on and that bus's address, and pyatspi reads the
tree from outside the app's processes.
"""

from pagetest import NotYet, PageTest, main, wait_until
from accessibility import text_of, tray_nodes, use_a11y_bus


class ScreenReader(PageTest):
    @classmethod
    def setUpClass(cls):
        cls.app_env = use_a11y_bus()
        global pyatspi
        import pyatspi
        super().setUpClass()

    def nodes(self, roles):
        """(role, name, text) of every node of the tray's tree with one of the roles. Roles are
        AT-SPI's constants: their names change between releases ("push button", "button")."""
        return [(node.getRole(), node.name, text_of(node))
                for node in tray_nodes(lambda node: node.getRole() in roles)]

    def wait_nodes(self, roles, ready):
        def probe():
            got = self.nodes(roles)
            return (got,) if ready(got) else NotYet(got)

        return wait_until(probe, "the accessibility tree's nodes", interval=0.2)[0]

    def test_rows_are_buttons_named_by_name_sub_line_and_state(self):
        app = self.app
        app.use_with_live_session()
        expected = [
            ("Claude Code", "cli · atlas · 42 sessions", "fresh"),
            ("Codex", "cli · 1 session", "fresh"),
            ("GitHub Copilot · CLI", "agent · 4 sessions", "fresh"),
            ("Cursor", "ide · no sessions yet", "stale"),
            ("Hermes", "manifest error", "manifest error"),
            ("orbit-notes", "agent", "no sessions yet"),
            ("Fable", "chat", "no sessions yet"),
            ("Quorvel Improve", "automation · weekly · 11 sessions", "fresh"),
        ]
        nodes = self.wait_nodes({pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_STATUS_BAR},
                                lambda got: any("Quorvel Improve" in n and "1 live" in n for _, n, _ in got))
        buttons = [name for role, name, _ in nodes if role == pyatspi.ROLE_PUSH_BUTTON]
        for display, sub, state in expected:
            with self.subTest(display):
                # The dot comes first in the row, so its word leads the name.
                named = [b for b in buttons if b.startswith("%s %s %s" % (state, display, sub))]
                self.assertEqual(len(named), 1, buttons)
        # The health badge: a status named by its health word (its tooltip, the CLI line, would
        # otherwise stand in as its name, and the word would be lost).
        statuses = [(name, text) for role, name, text in nodes if role == pyatspi.ROLE_STATUS_BAR]
        self.assertIn("Attention", [name for name, _ in statuses], statuses)

    def test_error_line_is_an_alert_with_its_text(self):
        app = self.app
        app.use("overview")
        app.js("render({health: 'red', error: 'The CLI failed.'});")
        nodes = self.wait_nodes({pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT},
                                lambda got: any("The CLI failed." in t for _, _, t in got))
        self.assertIn("The CLI failed.", [text for _, _, text in nodes])

    def test_machine_dots_say_reachable_or_not(self):
        app = self.app
        app.use("overview")
        app.click("#scope-federated")
        app.wait_for("!inFlight && document.querySelector('.machine-head') !== null")
        images = self.wait_nodes({pyatspi.ROLE_IMAGE},
                                 lambda got: any(n == "can't reach" for _, n, _ in got))
        names = [name for _, name, _ in images]
        self.assertEqual(sorted(set(names) & {"reachable", "can't reach"}), ["can't reach", "reachable"])
        self.assertEqual(names.count("can't reach"), 1)  # vega, the one unreachable peer


if __name__ == "__main__":
    main()
