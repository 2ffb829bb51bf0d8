"""Soak of the real tray: many reads, roster reads, presence bursts and window cycles through
the page bridge (automation mode, WebKitWebDriver), with the resident memory, open descriptors,
threads, child processes and zombies of the tray and its web processes before and after.

Run through bench/soak.sh (Xvfb, a private session bus); the counts are options (--help).
Goals: after warm-up the resident memory grows by at most 2 MiB, descriptors (once those in
flight have closed) and threads (but for the JavaScript engine's own worker pools) end no higher
than they began, no zombie and no child but the engine's own processes.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path[:0] = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", folder)
                for folder in ("desktop", "support")]
from harness import (Scenario, WebDriver, WindowManager, children,  # noqa: E402
                     close_window, find_main_window, wait_until)
import harness  # noqa: E402

GOAL_RSS_KIB = 2048
BATCH = 100  # bridge calls per driver round trip, one after the other (never coalesced)
# Idle pool threads leave after 30 s: both snapshots are taken at rest, after longer than that.
SETTLE_S = 35.0
# The JavaScript engine's own worker pools (collector threads, JIT compilers) start threads when
# its work asks for them and end them when idle, up to sizes the engine sets: a count taken at
# any moment may hold one more or one fewer. They are counted apart (`engine_threads`), and
# only the rest (`threads`) must end where it began.
ENGINE_POOLS = ("HeapHelper", "JITWorker", "JSC Heap Collector Thread",
                "Wasm Worklist Helper Thread")
LINUX_NAME_MAX = 15
# A descriptor may still be in flight when a snapshot is taken on a loaded machine (a socket of a
# reply being torn down): a count above the baseline is asked again for this long, and only one
# that stays above it is a descriptor left open.
DESCRIPTOR_SETTLE_S = 10.0


def engine_pool(name):
    """Whether a thread's name, as /proc gives it, is one of ENGINE_POOLS. The engine keeps the
    last 15 characters of a longer name ("JSC Heap Collector Thread" shows as "ollector Thread")."""
    return any(name == pool or (len(name) == LINUX_NAME_MAX and len(pool) > LINUX_NAME_MAX
                                and pool.endswith(name))
               for pool in ENGINE_POOLS)

INVOKE_MANY = """
const [command, count, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
(async () => {
  let failed = 0;
  for (let i = 0; i < count; i++) {
    try {
      const reply = await window.__QUORVEL__.invoke(command, null);
      if (!reply || reply.error) failed++;
    } catch (e) {
      failed++;
    }
  }
  return failed;
})().then(done, (e) => done(String(e)));
"""


def is_viewable(window):
    """xwininfo now and then fails while the window manager reframes the window: ask again."""
    for _ in range(20):
        try:
            return harness.is_viewable(window)
        except subprocess.CalledProcessError:
            time.sleep(0.05)
    return harness.is_viewable(window)


def thread_names(pid):
    """Sorted names of a process's threads, so a pile-up says which thread piles up."""
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass  # the thread ended between the listing and the read
    return sorted(names)


def descriptors(pid):
    """Each open descriptor as "FD -> target", so a pile-up says what was left open."""
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            found.append(f"{fd} -> {os.readlink(f'/proc/{pid}/fd/{fd}')}")
        except OSError:
            pass  # closed between the listing and the read
    return sorted(found, key=lambda entry: int(entry.split()[0]))


def new_descriptors(before, after):
    """The descriptors of `after` (figures) that `before` did not hold."""
    held = set(before["fd_list"])
    return [entry for entry in after["fd_list"] if entry not in held]


def figures(pid):
    """Resident memory (KiB), descriptors, threads (the engine's pools apart), children and
    zombie children of one process."""
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.split()
    kids = children(pid)
    names = thread_names(pid)
    engine = [n for n in names if engine_pool(n)]
    fds = descriptors(pid)
    return {
        "rss_kib": int(status["VmRSS"][0]),
        "fds": len(fds),
        "fd_list": fds,
        "threads": len(names) - len(engine),
        "engine_threads": len(engine),
        "thread_names": names,
        "children": sorted(name for _, state, name in kids if state != "Z"),
        "zombies": sum(1 for _, state, _ in kids if state == "Z"),
    }


# The tray's window process, as /proc names it (15 characters).
WINDOW_PROCESS = "quorvel-tray-wi"


def own_child(name):
    """A child that the tray or its window process is meant to have."""
    return name.startswith("WebKit") or name == WINDOW_PROCESS


def snapshot(tray_pid):
    """{"tray": figures, "window": figures, "WebKitWebProcess": figures, "WebKitNetworkProcess":
    figures}: the tray, its window process and the engine's processes under that."""
    found = {"tray": figures(tray_pid)}
    for pid, state, name in children(tray_pid):
        if name == WINDOW_PROCESS and state != "Z":
            found["window"] = figures(pid)
            for engine_pid, engine_state, engine_name in children(pid):
                if engine_name.startswith("WebKit") and engine_state != "Z":
                    found[engine_name] = figures(engine_pid)
    return found


def show(label, shot, seconds=None):
    took = "" if seconds is None else f" ({seconds:.0f} s)"
    print(f"{label}{took}")
    for process, f in shot.items():
        extra = [c for c in f["children"] if not own_child(c)]
        print(f"  {process:22} RSS {f['rss_kib'] / 1024:8.1f} MiB  fds {f['fds']:4}  threads "
              f"{f['threads']:3} (+{f['engine_threads']} engine)  children {len(f['children'])} {extra or ''}  zombies "
              f"{f['zombies']}")
    sys.stdout.flush()


class Soak:
    """One tray under WebKitWebDriver with a window manager, driven phase by phase."""

    def __init__(self):
        self.scenario = Scenario()
        self.manager = WindowManager(self.scenario).__enter__()
        self.driver = WebDriver(self.scenario)
        self.pid = self.driver.app_pid()
        self.window = wait_until(lambda: find_main_window(self.pid), "the main window")
        self.presence = os.path.join(self.scenario.quorvel_home, "presence")

    def close(self):
        self.driver.quit()
        self.manager.__exit__(None, None, None)
        self.scenario.cleanup()

    def reads(self, command, count):
        """`count` bridge calls of `command`, one at a time; returns how many failed."""
        failed = 0
        while count > 0:
            batch = min(count, BATCH)
            result = self.driver.execute_async(INVOKE_MANY, command, batch)
            if not isinstance(result, int):
                raise AssertionError(f"{command}: {result}")
            failed += result
            count -= batch
        return failed

    def local_reads(self, count):
        return self.reads("get_agents", count)

    def roster_reads(self, count):
        return self.reads("get_roster", count)

    def presence_bursts(self, count):
        """Each burst creates, changes and removes files, then waits for its refresh."""
        for i in range(count):
            before = self.scenario.cli_runs().count("agents --json")
            arrived = os.path.join(self.presence, f"soak-{i}.json")
            with open(arrived, "w") as f:
                f.write('{"agent": "soak", "session_id": "%d"}' % i)
            with open(arrived, "a") as f:
                f.write("\n")
            if i:
                os.unlink(os.path.join(self.presence, f"soak-{i - 1}.json"))
            wait_until(lambda: self.scenario.cli_runs().count("agents --json") > before,
                       "the burst's refresh", interval=0.02)
        for name in os.listdir(self.presence):
            if name.startswith("soak-"):
                os.unlink(os.path.join(self.presence, name))

    def window_cycles(self, count):
        for _ in range(count):
            if not is_viewable(self.window):
                self.driver.invoke("show_main_window")
                wait_until(lambda: is_viewable(self.window), "the window to show")
            close_window(self.window)
            wait_until(lambda: not is_viewable(self.window), "the window to hide")
        self.driver.invoke("show_main_window")
        wait_until(lambda: is_viewable(self.window), "the window to show")

    def settle(self, seconds, baseline=None):
        """A snapshot at rest. With a baseline (an earlier snapshot), descriptor counts above it
        are taken again until they are back or DESCRIPTOR_SETTLE_S has passed."""
        self.scenario.wait_cli_quiet()
        time.sleep(seconds)
        shot = snapshot(self.pid)

        def back():
            nonlocal shot
            shot = snapshot(self.pid)
            return not any(shot[p]["fds"] > baseline[p]["fds"] for p in baseline if p in shot)

        if baseline:
            try:
                wait_until(back, "the descriptors back at the baseline",
                           timeout=DESCRIPTOR_SETTLE_S, interval=0.2)
            except AssertionError:
                pass  # the verdict reports what is left above the baseline
        return shot


def verdict(before, after):
    """The goals, as lines; empty when every goal is met."""
    misses = []
    for process, b in before.items():
        a = after.get(process)
        if a is None:
            misses.append(f"{process}: gone")
            continue
        grown = a["rss_kib"] - b["rss_kib"]
        if grown > GOAL_RSS_KIB:
            misses.append(f"{process}: resident memory grew by {grown / 1024:.1f} MiB")
        if a["fds"] > b["fds"]:
            misses.append(f"{process}: descriptors {b['fds']} -> {a['fds']}, new: "
                          f"{new_descriptors(b, a)}")
        # Fewer is no pile-up. The engine's pools are bounded by the engine (ENGINE_POOLS).
        if a["threads"] > b["threads"]:
            misses.append(f"{process}: threads {b['thread_names']} -> {a['thread_names']}")
        if a["zombies"]:
            misses.append(f"{process}: {a['zombies']} zombies")
        leftover = [c for c in a["children"] if not own_child(c)]
        if leftover:
            misses.append(f"{process}: leftover children {leftover}")
    return misses


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--local", type=int, default=10000, help="local reads (get_agents)")
    parser.add_argument("--roster", type=int, default=1000, help="roster reads (get_roster)")
    parser.add_argument("--bursts", type=int, default=1000, help="presence bursts")
    parser.add_argument("--cycles", type=int, default=200, help="window show/hide cycles")
    parser.add_argument("--warmup", type=int, default=200, help="local reads before 'before'")
    parser.add_argument("--settle", type=float, default=SETTLE_S,
                        help="seconds at rest before each of the two snapshots")
    options = parser.parse_args()

    soak = Soak()
    try:
        show("start", snapshot(soak.pid))
        soak.local_reads(options.warmup)
        soak.roster_reads(min(options.roster, 20))
        soak.presence_bursts(min(options.bursts, 3))
        # The engine keeps what the first shows of the window leave (about 30 MB) and gives back
        # what later ones add, under its memory limit: warm up past that.
        soak.window_cycles(min(options.cycles, 20))
        before = soak.settle(options.settle)
        show("before (after warm-up, at rest)", before)
        failed = 0
        for label, phase, count in (("local reads", soak.local_reads, options.local),
                                    ("roster reads", soak.roster_reads, options.roster),
                                    ("presence bursts", soak.presence_bursts, options.bursts),
                                    ("window cycles", soak.window_cycles, options.cycles)):
            started, runs = time.monotonic(), len(soak.scenario.cli_runs())
            failed += phase(count) or 0
            took = time.monotonic() - started
            show(f"after {count} {label}, {len(soak.scenario.cli_runs()) - runs} CLI runs",
                 snapshot(soak.pid), took)
        after = soak.settle(options.settle, baseline=before)
        show("after (at rest)", after)
        print(f"failed bridge calls: {failed}")
        misses = verdict(before, after)
        print("goals met" if not misses else "goals missed:\n  " + "\n  ".join(misses))
        return 0 if not misses and not failed else 1
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
