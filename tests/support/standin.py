"""The stand-in CLI behind the tray: the variables that point the tray at it, and controls that
one running tray re-reads on every CLI run (StandinControls).

Python standard library only; run with /usr/bin/python3.
"""

import os

from sandbox import read_lines


def standin_env(cli, data, log, **controls):
    """The variables that point the tray at the stand-in: QUORVEL_CLI, its data folder, its run
    log, and QUORVEL_STANDIN_* controls given as keyword arguments (delay_ms=1500)."""
    env = {"QUORVEL_CLI": cli, "QUORVEL_STANDIN_DATA": data, "QUORVEL_STANDIN_LOG": log}
    env.update({"QUORVEL_STANDIN_%s" % k.upper(): str(v) for k, v in controls.items()})
    return env


CONTROLLED_STANDIN = """#!/bin/sh
# Test scaffolding: stand-in controls for this run, then the stand-in itself.
[ -f "$QUORVEL_TEST_CONTROLS" ] && . "$QUORVEL_TEST_CONTROLS"
exec "$QUORVEL_TEST_STANDIN" "$@"
"""


class StandinControls:
    """The stand-in behind a two-line wrapper that sources a controls file before each run, so
    that one running tray serves scenarios with different stand-in settings without a restart.
    `env()` gives the variables that the tray needs for it."""

    def __init__(self, folder, standin):
        self.standin = standin
        self.path = os.path.join(folder, "controls.sh")
        self.run_log = os.path.join(folder, "standin.log")
        os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
        self.cli = os.path.join(folder, "bin", "quorvel")
        with open(self.cli, "w") as f:
            f.write(CONTROLLED_STANDIN)
        os.chmod(self.cli, 0o755)

    def env(self):
        return {"QUORVEL_CLI": self.cli, "QUORVEL_TEST_CONTROLS": self.path,
                "QUORVEL_TEST_STANDIN": self.standin, "QUORVEL_STANDIN_LOG": self.run_log}

    def set(self, data, home=None, **controls):
        """The data folder, when given the Quorvel home the stand-in reads, and QUORVEL_STANDIN_*
        values as keyword arguments; replaces the file at once, never half-written."""
        lines = ["export QUORVEL_STANDIN_DATA=%s" % sh_quote(data)]
        if home:
            lines.append("export QUORVEL_HOME=%s" % sh_quote(home))
        lines += ["export QUORVEL_STANDIN_%s=%s" % (k.upper(), sh_quote(str(v)))
                  for k, v in controls.items()]
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, self.path)

    def runs(self):
        """The stand-in's runs so far, each as its arguments joined by blanks."""
        return read_lines(self.run_log)

    def set_runnable(self, runnable):
        os.chmod(self.cli, 0o755 if runnable else 0o644)


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"
