"""Start-up, memory and idle figures of the real tray; run through bench/startup_memory.sh.

- start-up: from exec to the page's first read reaching the CLI, window hidden (the presence
  watcher is kept off by a plain file where its folder would be, so the page's read is the
  first CLI run);
- second launch: from exec to exit of a launch that hands over to the running tray;
- memory: proportional set size (PSS) of the UI process and its WebKit web and network
  processes, hidden after start-up and after the first show;
- idle: context switches per second per process while hidden and nothing changes (presence
  watcher on), and the CLI runs meanwhile.
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from waiting import wait_until  # noqa: E402

TRAY, STANDIN, DATA = sys.argv[1:4]
RUNS = int(os.environ.get("RUNS", "7"))
IDLE_S = float(os.environ.get("IDLE_S", "20"))
SETTLE_S = 3.0
IDLE_SETTLE_S = 10.0  # the web process's start-up work (GC, scavenging) dies down first


def lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def processes(tray_pid):
    """{"UI": pid, "WebKitWebProcess": pid, "WebKitNetworkProcess": pid}"""
    found = {"UI": tray_pid}
    for child in children(tray_pid):
        comm = name(child)
        if comm.startswith("WebKit"):
            found[comm] = child
    return found


def smaps(pid):
    """(PSS, USS) in MiB. USS (private pages) does not depend on other processes that map the
    same libraries; PSS gives each process its share of those."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1]) / 1024
    return (fields.get("Pss", 0.0), fields.get("Private_Clean", 0.0) + fields.get("Private_Dirty", 0.0),
            fields.get("Anonymous", 0.0))


def switches(pid):
    """Context switches so far, per thread id: each one is a wakeup of that thread."""
    counts = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                counts[task] = sum(int(line.split()[1]) for line in f if line.startswith(
                    ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return counts


class Scenario:
    def __init__(self, watcher):
        self.root = tempfile.mkdtemp(prefix="quorvel-bench-")
        home = os.path.join(self.root, "quorvel-home")
        os.makedirs(home)
        presence = os.path.join(home, "presence")
        if watcher:
            os.makedirs(presence)
        else:
            open(presence, "w").close()  # the watcher cannot start: no first refresh
        self.log = os.path.join(self.root, "cli.log")
        self.env = dict(os.environ, QUORVEL_HOME=home, QUORVEL_CLI=STANDIN,
                        QUORVEL_STANDIN_DATA=DATA, QUORVEL_STANDIN_LOG=self.log,
                        HOME=self.root, GDK_BACKEND="x11", NO_AT_BRIDGE="1")

    def start(self):
        started = time.monotonic()
        tray = subprocess.Popen([TRAY], env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        return tray, started

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def stop(tray):
    tray.send_signal(signal.SIGTERM)
    tray.wait(timeout=30)


ROLES = {"UI": "UI", "WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def memory(tray_pid, samples=10, every_s=0.5):
    """Per process, the median of (PSS, USS) over a few seconds: the web process has short
    allocation peaks that a single sample may catch."""
    taken = []
    for _ in range(samples):
        taken.append({ROLES.get(role, role): smaps(pid)
                      for role, pid in processes(tray_pid).items()})
        time.sleep(every_s)
    return {role: tuple(statistics.median(s[role][i] for s in taken) for i in range(3))
            for role in taken[0]}


def other_web_processes(tray_pid):
    """WebKit web processes of other programs: they share library pages and lower our PSS."""
    ours = set(processes(tray_pid).values())
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in ours:
            try:
                count += name(int(entry)).startswith("WebKitWebProces")
            except OSError:
                pass
    return count


def show(scenario):
    started = time.monotonic()
    subprocess.run([TRAY], env=scenario.env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def idle(tray_pid, scenario):
    procs = processes(tray_pid)
    before = {role: switches(pid) for role, pid in procs.items()}
    runs_before = len(lines(scenario.log))
    time.sleep(IDLE_S)
    rates = {}
    for role, pid in procs.items():
        after = switches(pid)
        # Threads that ended meanwhile are left out; new ones count from zero.
        woken = sum(count - before[role].get(task, 0) for task, count in after.items())
        rates[ROLES.get(role, role)] = woken / IDLE_S
    return rates, len(lines(scenario.log)) - runs_before


def report_memory(title, mib):
    pss = ", ".join(f"{role} {value[0]:.0f}" for role, value in sorted(mib.items()))
    uss = ", ".join(f"{role} {value[1]:.0f}" for role, value in sorted(mib.items()))
    anon = ", ".join(f"{role} {value[2]:.0f}" for role, value in sorted(mib.items()))
    print(f"{title}: PSS {sum(v[0] for v in mib.values()):.0f} MiB ({pss}); "
          f"USS {sum(v[1] for v in mib.values()):.0f} MiB ({uss}); "
          f"anonymous {sum(v[2] for v in mib.values()):.0f} MiB ({anon})")


def main():
    startup, second = [], []
    for i in range(RUNS):
        scenario = Scenario(watcher=False)
        tray, started = scenario.start()
        wait_until(lambda: "agents --json" in lines(scenario.log), "the first read", interval=0.002)
        startup.append(time.monotonic() - started)
        if i == RUNS - 1:
            time.sleep(SETTLE_S)
            print(f"other WebKit web processes on the machine: {other_web_processes(tray.pid)}")
            report_memory("memory, hidden", memory(tray.pid))
            second.append(show(scenario))
            time.sleep(SETTLE_S)
            report_memory("memory, after the first show", memory(tray.pid))
        else:
            time.sleep(0.5)
            second.append(show(scenario))
        stop(tray)
        scenario.cleanup()

    print(f"start-up to the page's first read, hidden: median {statistics.median(startup) * 1000:.0f} ms"
          f" (min {min(startup) * 1000:.0f}, max {max(startup) * 1000:.0f}, {RUNS} runs)")
    print(f"second launch, exec to exit: median {statistics.median(second) * 1000:.0f} ms"
          f" (min {min(second) * 1000:.0f}, max {max(second) * 1000:.0f})")

    scenario = Scenario(watcher=True)
    tray, _ = scenario.start()
    wait_until(lambda: "agents --json" in lines(scenario.log), "the first read", interval=0.002)
    time.sleep(IDLE_SETTLE_S)
    rates, runs = idle(tray.pid, scenario)
    per_process = ", ".join(f"{role} {rate:.2f}" for role, rate in sorted(rates.items()))
    print(f"idle, hidden, {IDLE_S:.0f} s: {runs} CLI runs; wakeups per second: {per_process}")
    stop(tray)
    scenario.cleanup()


if __name__ == "__main__":
    main()
