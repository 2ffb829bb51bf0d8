"""Start-up of two builds of quorvel-tray side by side: `--version` and `--selftest` (on the
stand-in and the demo data), run in turn so that a busy machine slows both alike. Prints the
median and the tenth and ninetieth percentiles of each, in milliseconds.

    /usr/bin/python3 bench/startup_compare.py NAME=BUILD_DIR NAME=BUILD_DIR [--runs N]

docs/benchmarks.md ("simdjson: shared library or built in") has the builds compared so far.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def timed(args, env):
    started = time.perf_counter()
    subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=True)
    return (time.perf_counter() - started) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="NAME=BUILD_DIR")
    parser.add_argument("--runs", type=int, default=200)
    options = parser.parse_args()
    builds = [b.split("=", 1) for b in options.builds]

    home = tempfile.mkdtemp(prefix="quorvel-startup-")
    shutil.copytree(os.path.join(ROOT, "tools", "demo", "home"), home, dirs_exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "QUORVEL_HOME": home,
           "QUORVEL_STANDIN_DATA": os.path.join(ROOT, "tools", "demo"),
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
    cases = ["--version", "--selftest"]
    times = {(name, case): [] for name, _ in builds for case in cases}
    for _ in range(options.runs):
        for case in cases:
            for name, folder in builds:
                run_env = dict(env, QUORVEL_CLI=os.path.join(folder, "standin", "quorvel"))
                times[(name, case)].append(timed([os.path.join(folder, "quorvel-tray"), case],
                                                 run_env))
    shutil.rmtree(home, ignore_errors=True)

    print(f"{'build':12} {'case':12} {'median':>8} {'p10':>8} {'p90':>8}  ({options.runs} runs)")
    for (name, case), got in times.items():
        deciles = statistics.quantiles(got, n=10)
        print(f"{name:12} {case:12} {statistics.median(got):8.2f} {deciles[0]:8.2f} "
              f"{deciles[-1]:8.2f}")


if __name__ == "__main__":
    main()
