"""Keyboard focus stays where the user put it: across the 30-second refresh, an "agents-refreshed"
event, a roster change, and the read that ↻ or a scope segment starts. Nothing takes focus
that the user did not have in the list."""

import json

from pagetest import PageTest, main

TAB, ENTER, SPACE = "\ue004", "\ue007", " "

# The timer's own body: the 30-second refresh reads only while the document is visible.
TIMER = "if (!document.hidden) load();"

# The focused element: the agent of its item (or its id), whether it is a badge, and whether it
# is the very element marked before the refresh.
FOCUSED = """(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return ['body', '', false];
  const item = e.closest('.agent-item');
  const name = item ? item.querySelector('.agent-id').textContent : (e.id || e.getAttribute('aria-label'));
  return [name, e.classList.contains('live-badge') ? 'badge' : e.classList.contains('agent-row') ? 'row' : '', e.__marked === true];
})()"""


def shift_tab(app):
    keys = [{"type": "keyDown", "value": "\ue008"}, {"type": "keyDown", "value": TAB},
            {"type": "keyUp", "value": TAB}, {"type": "keyUp", "value": "\ue008"}]
    app.driver.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})


def emit(app, payload):
    app.js("window.__QUORVEL_EMIT__('agents-refreshed', arguments[0]);", json.dumps(payload))


class ListFocus(PageTest):
    def setUp(self):
        app = self.app
        app.use_with_live_session()

    def focus(self, css, index=0):
        self.app.js("const e = document.querySelectorAll(arguments[0])[arguments[1]]; e.focus(); e.__marked = true;",
                    css, index)

    def changed(self, name, **fields):
        """The last result with one agent changed: by default its sub-line, which is updated in
        place; other fields may change the row's elements, so that it is rebuilt."""
        result = self.app.value("lastResult")
        for agent in result["report"]["agents"]:
            if agent["id"] == name:
                agent.update(fields or {"session_count": 99})
        return result

    def test_focus_survives_every_kind_of_refresh(self):
        app = self.app
        more_sessions = {"live_count": 2, "live_sessions": [{"title": "Weekly review", "age_s": 5},
                                                           {"title": "Release notes", "age_s": 9}]}
        cases = [
            # (name, what has focus, trigger, rebuilt: the focused item was replaced)
            ("timer, row", (".agent-row", 1), lambda: app.js(TIMER), False),
            ("timer, badge", (".live-badge--toggle", 0), lambda: app.js(TIMER), False),
            ("event, row", (".agent-row", 1), lambda: emit(app, app.value("lastResult")), False),
            ("event, another row changed", (".agent-row", 1), lambda: emit(app, self.changed("claude-code")), False),
            ("event, this row's texts changed", (".agent-row", 1), lambda: emit(app, self.changed("codex")), False),
            ("event, this row rebuilt", (".agent-row", 1),
             lambda: emit(app, self.changed("codex", parse_error="bad")), True),
            ("event, this badge's row rebuilt", (".live-badge--toggle", 0),
             lambda: emit(app, self.changed("improve", **more_sessions)), True),
            ("window focus", (".agent-row", 3), lambda: app.js("window.dispatchEvent(new FocusEvent('focus'));"), False),
        ]
        for name, (css, index), trigger, rebuilt in cases:
            with self.subTest(name):
                self.setUp()
                self.focus(css, index)
                before = app.value(FOCUSED)
                trigger()
                app.wait_for("!inFlight")
                app.value("new Promise((r) => setTimeout(r, 50))")
                self.assertEqual(app.value(FOCUSED), [before[0], before[1], not rebuilt])

    def test_a_rebuilt_row_reached_by_keyboard_keeps_its_ring(self):
        app = self.app
        app.click(".brand-name")
        app.driver.keys(TAB, TAB, TAB, TAB)  # settings, refresh, first row, second row
        self.assertEqual(app.value(FOCUSED)[:2], ["Codex", "row"])
        emit(app, self.changed("codex", parse_error="bad"))
        self.assertEqual(app.value(FOCUSED), ["Codex", "row", False])
        self.assertTrue(app.value("document.activeElement.matches(':focus-visible')"))
        app.driver.keys(TAB)  # and Tab goes on from there
        self.assertEqual(app.value(FOCUSED)[:2], ["GitHub Copilot · CLI", "row"])

    def test_a_refresh_takes_no_focus_the_user_did_not_have_in_the_list(self):
        app = self.app
        for name, setup in [
            ("on the settings button", "el('settings-btn').focus();"),
            ("nowhere", "document.activeElement.blur();"),
            ("on a row that then goes away", None),
        ]:
            with self.subTest(name):
                self.setUp()
                expected = "settings-btn" if setup and "settings" in setup else "body"
                if setup:
                    app.js(setup)
                    emit(app, self.changed("codex"))
                else:
                    self.focus(".agent-row", 1)
                    result = app.value("lastResult")
                    result["report"]["agents"] = [a for a in result["report"]["agents"] if a["id"] != "codex"]
                    emit(app, result)
                self.assertEqual(app.value(FOCUSED)[0], expected)

    def test_read_buttons_pressed_by_keyboard_get_focus_back(self):
        app = self.app
        app.use("overview", delay_ms=300)
        app.click(".brand-name")
        for name, tabs, key, expected in [
            ("refresh by Enter", 2, ENTER, "refresh-btn"),
            ("refresh by Space", 0, SPACE, "refresh-btn"),
            ("federated segment", 10, SPACE, "scope-federated"),
            ("local segment", -1, ENTER, "scope-local"),
        ]:
            with self.subTest(name):
                if tabs < 0:
                    shift_tab(app)
                else:
                    app.driver.keys(*[TAB] * tabs)
                self.assertEqual(app.value(FOCUSED)[0], expected)
                reads = len(app.runs())
                app.driver.keys(key)
                app.wait_for("inFlight")
                self.assertTrue(app.value("el(%s).disabled" % json.dumps(expected)))
                app.wait_for("!inFlight")
                self.assertGreater(len(app.runs()), reads)
                self.assertEqual(app.value(FOCUSED)[0], expected)
                self.assertTrue(app.value("document.activeElement.matches(':focus-visible')"))


class RosterFocus(PageTest):
    def test_the_changed_checkbox_keeps_focus(self):
        app = self.app
        app.use("roster")
        app.click("#settings-btn")
        app.wait_for("document.querySelectorAll('.roster-check').length === 7")
        app.click(".brand-name")
        app.driver.keys(TAB, TAB, TAB, TAB, TAB)  # settings, refresh, back, first box, second box
        label = "Federate Codex"
        self.assertEqual(app.value(FOCUSED)[0], label)
        for name, controls, checked in [("accepted", {}, False), ("refused", {"exit_code": 1, "only": "agents enable codex"}, False)]:
            with self.subTest(name):
                app.set_controls("roster", home=app.home, **controls)
                app.js("document.activeElement.__marked = true;")
                app.driver.keys(SPACE)
                app.wait_for("!document.activeElement.disabled && document.querySelectorAll('.roster-check:disabled').length === 0")
                app.value("new Promise((r) => setTimeout(r, 100))")
                focused = app.value(FOCUSED)
                self.assertEqual(focused[0], label)
                # Accepted: the list was rebuilt, so this is the new box of the same agent.
                self.assertEqual(focused[2], name == "refused")
                self.assertEqual(app.value("document.activeElement.checked"), checked)


if __name__ == "__main__":
    main()
