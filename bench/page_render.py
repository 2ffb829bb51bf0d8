#!/usr/bin/python3
"""Render time of the window page's agent list in the real engine (the tray app, WebKitGTK).

Times, inside the page, one `render` of a result with N agents in scope "local" (the flat
overview) and in scope "federated" (grouped by machine), each up to a forced layout, so the
figure covers building the markup, parsing it, attaching handlers, inserting it and laying it
out: the work that must fit in one frame (16 ms). Three kinds of refresh: the same data again
(the 30-second timer on a quiet machine), one agent changed, every agent changed, and every
agent new (a first render); each render gets a fresh result object, as a reply or event does. Agents get ids of known and unknown brands,
live sessions on every fifth, one parse error in ten; the federated ones spread over 4 machines.

Two figures per case: the wall-clock time inside the page (median and 95th percentile), and
the web process's CPU time per render (from /proc over the same runs), which holds up better
than wall-clock time when other work shares the machine.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/page_render.py [BUILD_DIR]

BUILD_DIR defaults to build/; it must hold quorvel-tray and standin/quorvel.
"""

import os
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "page"), os.path.join(ROOT, "tests", "support")]

import pagetest  # noqa: E402

RUNS, WARMUP = 60, 10
MODES = (("same", "unchanged"), ("one", "one agent changed"), ("all", "every agent changed"),
         ("new", "every agent new"))


def descendants(pid):
    """Process ids below `pid`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, frontier = [], [pid]
    while frontier:
        kids = [p for p, parent in parents.items() if parent in frontier]
        found += kids
        frontier = kids
    return found


def cpu_ms(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def web_process(app):
    for pid in descendants(app.driver.process.pid):
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            if b"WebKitWebProcess" in f.read():
                return pid
    raise RuntimeError("no web process found")

SETUP = """
window.benchResult = (n, federated) => {
  const ids = ['claude-code', 'codex', 'copilot-cli', 'cursor', 'cascade', 'hermes', 'improve', 'fable', 'orbit-notes'];
  const machines = ['atlas', 'orion', 'vega', 'lyra'];
  const agents = [];
  for (let i = 0; i < n; i++) {
    const sessions = i % 5 === 0 ? [{title: 'Session ' + i, host: 'atlas', age_s: i * 7}, {project: 'p' + i, age_s: 90}] : [];
    agents.push({
      id: ids[i % ids.length] + (i >= ids.length ? '-' + i : ''), type: 'cli', instance: 'instance-' + i,
      session_count: i % 7, last_updated: '2024-05-' + String(1 + (i % 28)).padStart(2, '0'),
      freshest_session_date: '2024-05-' + String(1 + (i % 28)).padStart(2, '0'),
      parse_error: i % 10 === 9 ? 'bad manifest' : null,
      source: federated ? machines[i % machines.length] : null, source_kind: federated ? (i % 4 ? 'peer' : 'local') : null,
      live_count: sessions.length, live_sessions: sessions, recent_activity: [], recent_threads: [],
    });
  }
  const sources = federated ? machines.map((name, k) => ({name, kind: k ? 'peer' : 'local', reachable: k !== 2, agent_count: null})) : null;
  return {health: 'green', report: {schema: 'x', agents, sources}, error: null, command: 'q', cli_path: '/q', cli_resolved_via: 'PATH'};
};
// A queue of fresh results, as refreshes deliver them (each a new object from JSON): `same`
// repeats the data, `one` changes one agent every other render, `all` changes every agent
// every other render, `new` swaps every agent for another (as a first render or a scope switch:
// nothing can be kept).
window.benchPrepare = (n, federated, mode, count) => {
  const base = benchResult(n, federated);
  const other = JSON.parse(JSON.stringify(base));
  for (const [i, a] of other.report.agents.entries()) {
    if (mode === 'all' || (mode === 'one' && i === Math.floor(n / 2))) a.session_count = (a.session_count || 0) + 100;
    if (mode === 'new') a.id += '-other';
  }
  const text = [JSON.stringify(base), JSON.stringify(other)];
  window.benchQueue = [];
  for (let i = 0; i < count; i++) window.benchQueue.push(JSON.parse(text[i % 2]));
  return window.benchQueue.length;
};
window.benchRun = (federated) => {
  scope = federated ? 'federated' : 'local';
  const times = [];
  for (const result of window.benchQueue) {
    const t0 = performance.now();
    render(result);
    document.body.getBoundingClientRect();
    el('agent-list').lastElementChild.getBoundingClientRect();
    times.push(performance.now() - t0);
  }
  scope = 'local';
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return {median: at(0.5), p95: at(0.95), max: times[times.length - 1],
          rows: el('agent-list').querySelectorAll('.agent-item').length};
};
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    os.environ["QUORVEL_TEST_TRAY"] = os.path.join(build, "quorvel-tray")
    os.environ["QUORVEL_TEST_STANDIN"] = os.path.join(build, "standin", "quorvel")
    app = pagetest.App()
    try:
        app.driver.set_window_size(380, 600)
        app.use("overview")
        app.js(SETUP)
        web = web_process(app)
        print("| list | agents | data | median ms | p95 ms | CPU ms per render |")
        print("|---|---|---|---|---|---|")
        for federated in (False, True):
            for n in (20, 500):
                for mode, label in MODES:
                    flag = "true" if federated else "false"
                    app.value("benchPrepare(%d, %s, '%s', %d)" % (n, flag, mode, WARMUP))
                    app.value("benchRun(%s)" % flag)
                    app.value("benchPrepare(%d, %s, '%s', %d)" % (n, flag, mode, RUNS))
                    before = cpu_ms(web)
                    r = app.value("benchRun(%s)" % flag)
                    cpu = (cpu_ms(web) - before) / RUNS
                    assert r["rows"] == n, r
                    print("| %s | %d | %s | %.1f | %.1f | %.1f |" % (
                        "grouped (federated)" if federated else "flat (local)", n, label, r["median"], r["p95"], cpu))
                    sys.stdout.flush()
                    time.sleep(0.2)
    finally:
        app.close()


if __name__ == "__main__":
    main()
