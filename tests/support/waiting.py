"""Waiting in tests: for a condition to come true, for it to stay true, for a count to stop moving.
Each wait is bounded and fails loudly, naming what it waited for and the last value it saw.

Python standard library only; run with /usr/bin/python3.
"""

import time

# Generous: these bound a hang, they do not measure speed.
WAIT_S = 30


class NotYet:
    """A probe's false answer that carries what it saw, for the message of a wait that fails."""

    def __init__(self, seen):
        self.seen = seen

    def __bool__(self):
        return False

    def __repr__(self):
        return repr(self.seen)


def wait_until(probe, what, timeout=WAIT_S, interval=0.05):
    """Polls `probe` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what} (last: {value!r})")
        time.sleep(interval)


def assert_stays(probe, seconds, what, interval=0.1):
    """Proves that nothing happens for `seconds`: fails as soon as `probe` returns a false value
    within them. Returns the last value."""
    start = time.monotonic()
    while True:
        value = probe()
        if not value:
            raise AssertionError(f"{what} no longer held after {time.monotonic() - start:.1f} of "
                                 f"{seconds:g} s (got {value!r})")
        if time.monotonic() - start >= seconds:
            return value
        time.sleep(interval)


def wait_quiet(read, quiet_s, what, timeout=WAIT_S, ready=lambda value: True):
    """Waits until `read()` has kept one value for `quiet_s` seconds and `ready` accepts it;
    returns that value. Fails when it still changes, or is not ready, after `timeout`."""
    value, since = read(), time.monotonic()

    def settled():
        nonlocal value, since
        now = read()
        if now != value:
            value, since = now, time.monotonic()
        return ready(value) and time.monotonic() - since >= quiet_s

    wait_until(settled, what, timeout=timeout)
    return value
