#!/usr/bin/python3
"""./terminal's commands stopped with Ctrl+C at a few moments each (SIGINT to the command's
process group, as a terminal window sends it): afterwards no process of the command is
left, nor its session note, nor a temporary folder, and the terminal's lock is free. Also:
a terminal in use is refused to a second command, which names the holder; screenshot and
key join the running session; a folder that is not a terminal is never touched.

Environment: TERMSIM_ROOT (the source tree), TERMSIM_BUILD (the build tree, built). The
terminals used are <build>/terminals/interrupt-PART (kept between runs) and
<build>/terminals/interrupt-PART-new (made anew, removed at the end), PART being
TERMSIM_INTERRUPT_PART ("test" by default).
"""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostwait import wait_for  # noqa: E402

ROOT = os.environ["TERMSIM_ROOT"]
BUILD = os.environ["TERMSIM_BUILD"]
# ctest runs the cases in parts side by side (TERMSIM_INTERRUPT_PART), each part on
# terminals of its own.
PART = os.environ.get("TERMSIM_INTERRUPT_PART", "test")
TERMINAL = os.path.join(BUILD, "terminals", "interrupt-" + PART)
NEW_TERMINAL = os.path.join(BUILD, "terminals", "interrupt-" + PART + "-new")
# The test run's freshly made terminal: a copy of it saves a Wine prefix's making.
BASE = os.path.join(BUILD, "terminals", "test-base")


def make_terminal():
    """The part's terminal: kept from an earlier run, a copy of the test run's base
    terminal, or made by ./terminal create."""
    if os.path.exists(os.path.join(TERMINAL, ".terminal-created")):
        return
    if os.path.exists(os.path.join(BASE, ".terminal-created")):
        part = TERMINAL + ".part"
        shutil.rmtree(part, ignore_errors=True)
        # As the test run copies it: Wine's system folder as hard links to the base's.
        subprocess.run(["bash", "-c", 'mkdir -p "$2" && tar -C "$1" --exclude=./drive_c/windows/system32 -cf - . | '
                        'tar -C "$2" -xf - && cp -al "$1/drive_c/windows/system32" "$2/drive_c/windows/system32"',
                        "copy", BASE, part], check=True)
        open(os.path.join(part, ".terminal-lock"), "w").close()
        shutil.rmtree(TERMINAL, ignore_errors=True)
        os.rename(part, TERMINAL)
        return
    made = Command(["create", TERMINAL])
    rc = made.wait(300)
    assert rc == 0, made.text()



def processes_left(sid, prefixes):
    """Processes in the command's session, and those whose environment names one of
    its terminals (the Wine server and Wine's own services)."""
    left = []
    marks = [("WINEPREFIX=" + p).encode() + b"\0" for p in prefixes]
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read() + b"\0"
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if fields[0] == "Z":
            continue
        if int(fields[3]) == sid or any(m in env for m in marks):
            left.append("%s %s" % (pid, cmd))
    return left


def lock_free(terminal):
    path = os.path.join(terminal, ".terminal-lock")
    if not os.path.exists(path):
        return True
    with open(path) as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
    return True


def temps_of(pid):
    """The temporary folders of a command (termsim-WHAT.PID.*), where it makes them."""
    left = []
    for parent in (BUILD, tempfile.gettempdir()):
        left += [os.path.join(parent, n) for n in os.listdir(parent)
                 if n.startswith("termsim-") and ".%d." % pid in n]
    return left


class Command:
    """./terminal ARGS in a process group of its own, its output collected as it comes."""

    def __init__(self, args, env=None):
        e = dict(os.environ, TERMSIM_BUILD=BUILD, DISPLAY="", TERMSIM_PREBUILT="1")
        e.update(env or {})
        self.args = args
        self.started = time.monotonic()
        self.p = subprocess.Popen([os.path.join(ROOT, "terminal")] + args, env=e, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  start_new_session=True)
        self.output = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.p.stdout:
            self.output.append(line)

    def text(self):
        return "".join(self.output)

    def note(self):
        return os.path.join(BUILD, "sessions", str(self.p.pid))

    def wait(self, timeout):
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(5)
        self.p.stdout.close()
        return self.p.returncode

    def interrupt(self):
        os.killpg(self.p.pid, signal.SIGINT)


# Moments to interrupt at: a predicate on the running command.
def after(seconds):
    return lambda c: time.monotonic() - c.started >= seconds


def on_line(pattern, then=0.0):
    found = []

    def moment(c):
        if not found and re.search(pattern, c.text()):
            found.append(time.monotonic())
        return bool(found) and time.monotonic() - found[0] >= then
    return moment


def session_up(then=0.0):
    return lambda c: os.path.exists(c.note()) and time.time() - os.path.getmtime(c.note()) >= then


class Interrupted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.path.exists(NEW_TERMINAL):
            shutil.rmtree(NEW_TERMINAL)
        make_terminal()
        cls.server_root = tempfile.mkdtemp(prefix="interrupt-test-root.")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.server_root, ignore_errors=True)
        shutil.rmtree(NEW_TERMINAL, ignore_errors=True)

    def interrupt_at(self, args, moment, terminal=TERMINAL, timeout=90):
        """Runs ./terminal ARGS, sends Ctrl+C at MOMENT and checks what is left."""
        c = Command(args)
        reached = wait_for(lambda: moment(c) or c.p.poll() is not None, timeout)
        self.assertIsNone(c.p.poll(), "ended before the moment:\n" + c.text())
        self.assertTrue(reached, "the moment did not come:\n" + c.text())
        c.interrupt()
        rc = c.wait(30)
        self.assertIsNotNone(rc, "still running 30 s after Ctrl+C:\n" + c.text())
        left = wait_for(lambda: not processes_left(c.p.pid, [terminal]), 10) or processes_left(c.p.pid, [terminal])
        self.assertEqual(True, left, "left running: %s\n%s" % (left, c.text()))
        self.assertFalse(os.path.exists(c.note()), "session note left")
        self.assertEqual([], temps_of(c.p.pid), "temporary folders left")
        self.assertTrue(lock_free(terminal), "the terminal's lock is held")
        return c

    def test_create(self):
        self.interrupt_at(["create", NEW_TERMINAL], on_line("creating terminal", then=2.0), NEW_TERMINAL)
        # Cut short while made: made again from the start.
        again = Command(["create", NEW_TERMINAL])
        self.assertEqual(0, again.wait(300), again.text())
        self.assertIn("creating terminal", again.text())
        self.assertTrue(os.path.exists(os.path.join(NEW_TERMINAL, ".terminal-created")))
        self.assertFalse(os.path.exists(os.path.join(NEW_TERMINAL, ".terminal-creating")))

    def test_run(self):
        for moment in (after(0.3), session_up(), session_up(then=1.5)):
            with self.subTest(moment=moment):
                self.interrupt_at(["run", "--terminal", TERMINAL, "Vortalex"], moment)

    def test_shell_with_a_command(self):
        self.interrupt_at(["shell", "--terminal", TERMINAL, "-c", "sleep 60"], session_up(then=1.0))

    def test_play_in_a_browser(self):
        for moment in (session_up(), on_line(r"token=")):
            with self.subTest(moment=moment):
                self.interrupt_at(["play", "--web", "0", "--terminal", TERMINAL], moment)

    def test_scene(self):
        self.interrupt_at(["scene", "--terminal", TERMINAL, "load", "photo"], after(0.02))

    def test_bench_fleet(self):
        self.interrupt_at(["bench-fleet", "2"], on_line(r"== 2 terminals", then=0.5))

    def test_kvrserver(self):
        port_file = os.path.join(self.server_root, "port")
        self.interrupt_at(["kvrserver", "--port", "0", "--port-file", port_file, "--root", self.server_root],
                          lambda c: os.path.exists(port_file))


class Shared(unittest.TestCase):
    def test_a_terminal_in_use_is_refused_and_its_session_joined(self):
        self.shots = tempfile.mkdtemp(prefix="interrupt-test-shots.")
        self.addCleanup(shutil.rmtree, self.shots, True)
        play = Command(["play", "--web", "0", "--terminal", TERMINAL])
        try:
            self.assertTrue(wait_for(lambda: "token=" in play.text() or play.p.poll() is not None, 120), play.text())
            self.assertIsNone(play.p.poll(), play.text())
            second = Command(["run", "--terminal", TERMINAL, "Vortalex"], env={"TERMSIM_LOCK_WAIT": "1"})
            self.assertEqual(1, second.wait(60), second.text())
            self.assertIn("in use by pid %d" % play.p.pid, second.text())
            self.assertIn("./terminal play", second.text())
            # screenshot and key join the running session rather than start one.
            # screenshot and key join the running session rather than start one; the
            # screen is there once the boot programs have run.
            shot = os.path.join(self.shots, "shot.png")

            def joined(args):
                c = Command(args)
                joined.last = c
                return c.wait(60) == 0
            self.assertTrue(wait_for(lambda: joined(["screenshot", shot]), 60, step=0.5), joined.last.text())
            with open(shot, "rb") as f:
                self.assertEqual(b"\x89PNG", f.read(4))
            os.remove(shot)
            self.assertTrue(joined(["key", "names"]), joined.last.text())
        finally:
            play.interrupt()
            play.wait(30)
        self.assertTrue(lock_free(TERMINAL))

    def test_a_folder_that_is_no_terminal_is_left_alone(self):
        folder = tempfile.mkdtemp(prefix="interrupt-test-folder.")
        try:
            with open(os.path.join(folder, "keep.txt"), "w") as f:
                f.write("mine")
            for args in (["create", folder], ["run", "--terminal", folder, "Vortalex"],
                         ["shell", "--terminal", folder, "-c", "true"], ["play", "--web", "0", "--terminal", folder]):
                with self.subTest(args=args[0]):
                    c = Command(args)
                    self.assertEqual(1, c.wait(60), c.text())
                    self.assertIn("is not a terminal and not empty", c.text())
                    self.assertEqual(["keep.txt"], os.listdir(folder))
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main(verbosity=2)
