"""Waiting for a condition in the host-side tests (a time-out, never a fixed sleep)."""

import re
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


PLAY_LINK = r"http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_-]+)"


def play_link(process, timeout=400):
    """The one-time link a `./terminal play --web` process prints, read from its output
    (text mode) until it comes or the time is up: (match or None, the lines read)."""
    lines = []
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line)
        m = re.search(PLAY_LINK, line)
        if m:
            return m, lines
    return None, lines
