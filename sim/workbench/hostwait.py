"""Waiting for a condition in the host-side tests (a time-out, never a fixed sleep)."""

import time


def wait_for(condition, timeout, step=0.05):
    """Polls condition until it gives something true or the time is up; returns its
    last value."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)
