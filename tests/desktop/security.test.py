"""Safe by construction, checked in the real engine: the page's files and their policy header,
the policy enforced, navigation locked to the app, new browsing contexts in the default browser,
and the bridge refused to anything but the app's own page."""

import http.server
import os
import threading
import unittest

from harness import PAGE_URL, DesktopTest, WebDriverError, wait_until

# What the policy must allow beside the app's own files, by directive: data: images and inline
# styles. No other source anywhere, and scripts from the app's files alone (no inline, no eval).
ALSO_ALLOWED = {"img-src": {"data:"}, "style-src": {"'unsafe-inline'"}}
# The page's scripts, in the order its index.html loads them.
SCRIPTS = ["brands.js", "markup.js", "reconcile.js", "views.js", "main.js"]


class RecordingServer:
    """A local web server that records every request; none may arrive."""

    def __init__(self):
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<p>foreign</p>")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


FETCH = """
    const done = arguments[arguments.length - 1];
    fetch(arguments[0]).then(
        (r) => done([r.status, r.headers.get("Content-Type"), r.headers.get("Content-Security-Policy")]),
        (e) => done(["failed", String(e)]));
"""


class Security(DesktopTest):

    def setUp(self):
        super().setUp()
        self.driver = self.start_driver(page_load_ms=1000)  # refused loads wait this long
        self.server = RecordingServer()
        self.addCleanup(self.server.close)

    def assert_own_files_only(self, header):
        policy = {}
        for directive in (header or "").split(";"):
            words = directive.split()
            if words:
                policy[words[0]] = set(words[1:])
        self.assertEqual(policy.get("default-src"), {"'self'"}, header)
        self.assertEqual(policy.get("script-src", policy.get("default-src")), {"'self'"}, header)
        for directive, sources in policy.items():
            with self.subTest(directive=directive):
                self.assertLessEqual(sources, {"'self'"} | ALSO_ALLOWED.get(directive, set()),
                                     header)

    def test_page_files_carry_the_policy_and_their_types(self):
        loaded = self.driver.execute("return [...document.scripts].map((s) => s.getAttribute('src'))")
        self.assertEqual(loaded, SCRIPTS, "every script the page loads is in the table below")
        cases = [
            ("index.html", 200, "text/html"),
            *((script, 200, "text/javascript") for script in SCRIPTS),
            ("styles.css", 200, "text/css"),
            ("fonts/Geist-variable.woff2", 200, "font/woff2"),
            ("fonts/OFL.txt", 200, "text/plain"),
            # Compiled in beside the fonts, yet no file of the page's.
            ("fonts/README.md", 404, "text/plain"),
            ("missing.html", 404, "text/plain"),
        ]
        for path, status, content_type in cases:
            with self.subTest(path):
                got = self.driver.execute_async(FETCH, path)
                self.assertEqual(got[0], status)
                self.assertTrue(got[1].startswith(content_type), got[1])
                self.assert_own_files_only(got[2])

    def test_the_policy_is_enforced(self):
        ran = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__ran = [];
            const script = document.createElement("script");
            script.textContent = "window.__ran.push('inline script')";
            document.body.append(script);
            const image = document.createElement("img");
            image.setAttribute("onerror", "window.__ran.push('inline handler')");
            image.src = "missing.png";
            document.body.append(image);
            let evaluated = "eval";
            try { eval("1"); } catch (e) { evaluated = "blocked"; }
            const remote = document.createElement("script");
            remote.src = arguments[0] + "/remote.js";
            remote.onerror = () => window.__ran.push("remote blocked");
            remote.onload = () => window.__ran.push("remote loaded");
            document.body.append(remote);
            setTimeout(() => done([window.__ran, evaluated]), 500);
        """, self.server.url)
        self.assertEqual(ran, [["remote blocked"], "blocked"])
        self.assertEqual(self.server.requests, [])

    def test_the_page_cannot_navigate_the_window_away(self):
        # A link without a target, a script navigation, and a navigation asked through the driver.
        self.driver.execute("""
            const a = document.createElement("a");
            a.id = "plain-link"; a.href = arguments[0] + "/plain"; a.textContent = "plain";
            document.body.prepend(a);
        """, self.server.url)
        self.driver.click(self.driver.find("#plain-link"))
        self.driver.execute("window.location.href = arguments[0] + '/scripted'", self.server.url)
        with self.assertRaises(WebDriverError):
            self.driver.navigate(self.server.url + "/driven")  # refused: never loads
        for url in ("about:blank", "data:text/html,<p>x</p>", "file:///etc/hostname"):
            with self.assertRaises(WebDriverError):
                self.driver.navigate(url)

        self.assertEqual(self.driver.current_url(), PAGE_URL)
        self.assertEqual(self.driver.execute("return document.getElementById('plain-link') !== null"),
                         True, "the page was not replaced")
        self.assertEqual(self.server.requests, [])

    def test_only_the_page_itself_is_a_document(self):
        """The page's other files are parts of it; none replaces it, none becomes a download."""
        self.driver.execute("document.body.dataset.marker = 'kept'")
        for path in ("fonts/README.md", "fonts/OFL.txt", "fonts/Geist-variable.woff2", *SCRIPTS,
                     "styles.css", "missing.html"):
            with self.subTest(path):
                with self.assertRaises(WebDriverError):
                    self.driver.navigate("quorvel://app/" + path)
                self.driver.execute("location.href = arguments[0]", "quorvel://app/" + path)
                self.assertEqual(self.driver.current_url(), PAGE_URL)
        self.assertEqual(self.driver.execute("return document.body.dataset.marker"), "kept")
        downloads = os.path.join(self.scenario.home, "Downloads")
        self.assertEqual(os.listdir(downloads) if os.path.isdir(downloads) else [], [])

    def test_new_browsing_contexts_open_in_the_default_browser(self):
        self.driver.execute("""
            const add = (id, href) => {
              const a = document.createElement("a");
              a.id = id; a.href = href; a.target = "_blank"; a.rel = "noopener"; a.textContent = id;
              document.body.prepend(a);
            };
            add("blank-link", "https://example.org/docs");
            add("file-link", "file:///etc/hostname");
            const b = document.createElement("button");
            b.id = "opener"; b.textContent = "open";
            b.addEventListener("click", () => window.open("https://example.org/opened"));
            document.body.prepend(b);
        """)
        for element in ("#file-link", "#blank-link", "#opener"):
            self.driver.click(self.driver.find(element))
        wait_until(lambda: len(self.scenario.browser_opened()) == 2, "the browser to be asked")
        self.assertEqual(sorted(self.scenario.browser_opened()),
                         ["https://example.org/docs", "https://example.org/opened"])
        self.assertEqual(self.driver.current_url(), PAGE_URL)

    def test_only_the_apps_own_page_can_use_the_bridge(self):
        post = """
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.quorvel.postMessage({cmd: "get_roster", args: null})
                .then((reply) => done({ok: reply}), (error) => done({error: error.message}));
        """
        self.assertIn("ok", self.driver.execute_async(post))
        runs_before = self.scenario.cli_runs().count("agents list --json")

        # No other document, even of the app's own scheme, can take the page's place
        # (test_only_the_page_itself_is_a_document): a refused navigation leaves the bridge with
        # the page.
        with self.assertRaises(WebDriverError):
            self.driver.navigate("quorvel://app/missing.html")
        self.assertEqual(self.scenario.cli_runs().count("agents list --json"), runs_before)
        self.assertIn("ok", self.driver.execute_async(post))


if __name__ == "__main__":
    unittest.main(verbosity=2)
