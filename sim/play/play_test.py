#!/usr/bin/python3
"""./terminal play as a person meets it: without a display it says so and leaves nothing
running; with --web the terminal and its keypad are in a real browser (headless
Chromium), a click on the page's keypad reaches the program on the terminal, and nobody
gets in without the one-time token.

Environment: TERMSIM_ROOT (the source tree), TERMSIM_BUILD (the build tree); the
terminal the tests play on is <build>/terminals/play-test.
"""

import os
import signal
import subprocess
import unittest
import urllib.error
import urllib.request
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "workbench"))
sys.path.insert(0, HERE)
from browser import Browser  # noqa: E402
from hostwait import play_link, wait_for  # noqa: E402

ROOT = os.environ["TERMSIM_ROOT"]
BUILD = os.environ["TERMSIM_BUILD"]
TERMINAL = os.path.join(BUILD, "terminals", "play-test")
SCREEN_W, SCREEN_H = 240, 320
# The keypad's screen lies right of the terminal's, 8 pixels apart; its button "1" is in
# the first column of the fourth of eight rows (termpad's layout on a 240 x 320 screen).
PAD_X = SCREEN_W + 8
KEY_1 = (PAD_X + 31, 138)
TITLE_PIXEL = (120, 6)        # the home screen's title band, 0x1F3F7F
TITLE_RGB = (0x1F, 0x3F, 0x7F)
TRIGGER_PIXEL = (PAD_X + 120, 80)
TRIGGER_RGB = (0xF0, 0x90, 0x20)



def session_processes(sid):
    """Processes left in the session (setsid) a command ran in, and those whose
    environment names the test's terminal."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read()
        except OSError:
            continue
        if int(fields[3]) == sid or ("WINEPREFIX=" + TERMINAL).encode() in env:
            left.append(pid)
    return left


def terminal(*args, env=None):
    e = dict(os.environ, TERMSIM_BUILD=BUILD)
    e.update(env or {})
    return subprocess.Popen([os.path.join(ROOT, "terminal")] + list(args), env=e, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)


class PlayWithoutDisplay(unittest.TestCase):
    def test_fails_with_a_clear_message_and_leaves_nothing_running(self):
        e = dict(os.environ, TERMSIM_BUILD=BUILD)
        e.pop("DISPLAY", None)
        e.pop("TERMSIM_DISPLAY", None)
        p = subprocess.Popen([os.path.join(ROOT, "terminal"), "play", "--terminal", TERMINAL, "Rivolta"], env=e,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True)
        out, err = p.communicate(timeout=60)
        self.assertEqual(3, p.returncode, err)
        self.assertIn("no display", err)
        self.assertIn("--web PORT", err)
        self.assertEqual("", out)
        self.assertEqual([], session_processes(p.pid))


CANVAS = "document.querySelector('canvas')"


class PlayInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.play = terminal("play", "--web", "0", "--terminal", TERMINAL, env={"DISPLAY": ""})
        m, cls.lines = play_link(cls.play)
        cls.url = m.group(0) if m else None
        cls.browser = None

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()
        cls.play.send_signal(signal.SIGTERM)
        cls.play.communicate(timeout=60)

    def setUp(self):
        self.assertIsNotNone(self.url, "play printed no URL:\n" + "".join(self.lines))
        self.base = self.url.split("/?")[0]

    def status(self, path, headers=None):
        try:
            with urllib.request.urlopen(urllib.request.Request(self.base + path, headers=headers or {}), timeout=10) as r:
                return r.status
        except urllib.error.HTTPError as e:
            return e.code

    def test_1_requests_without_the_token_are_refused(self):
        cases = [
            ("/", {}),
            ("/vnc_lite.html", {}),
            ("/websockify", {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
                             "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}),
            ("/?token=not-the-token", {}),
            ("/vnc_lite.html", {"Cookie": "termsim_play=guessed"}),
        ]
        for path, headers in cases:
            with self.subTest(path=path, headers=headers):
                self.assertEqual(403, self.status(path, headers))

    def test_2_the_page_shows_the_terminal_and_its_keypad_takes_clicks(self):
        type(self).browser = tools = Browser(size=(800, 600))
        tools.page("Page.navigate", url=self.url)

        # The page's picture is the X screen: the terminal's screen and the keypad's.
        size = "%s ? %s.width + 'x' + %s.height : ''" % (CANVAS, CANVAS, CANVAS)
        want = "%dx%d" % (2 * SCREEN_W + 8, SCREEN_H)
        wait_for(lambda: tools.evaluate(size) == want, 60)
        self.assertEqual(want, tools.evaluate(size))

        def pixel(x, y):
            return tools.evaluate("Array.from(%s.getContext('2d').getImageData(%d, %d, 1, 1).data.slice(0, 3))"
                                  % (CANVAS, x, y))
        # The home screen comes up once the boot programs have run.
        wait_for(lambda: pixel(*TITLE_PIXEL) == list(TITLE_RGB), 60)
        self.assertEqual(list(TITLE_RGB), pixel(*TITLE_PIXEL))
        self.assertEqual(list(TRIGGER_RGB), pixel(*TRIGGER_PIXEL))

        # A click on the page's key "1": the home screen starts Rivolta, which logs START.
        oplog = os.path.join(TERMINAL, "drive_c", "FlashDisk", "Log", "OperationLog.txt")

        def rivolta_starts():
            try:
                with open(oplog, encoding="utf-8", errors="replace") as f:
                    return sum(1 for line in f if "\t[Rivolta]\t" in line and "\tSTART" in line)
            except OSError:
                return 0
        before = rivolta_starts()
        rect = tools.evaluate("(() => { const r = %s.getBoundingClientRect(); return [r.left, r.top, r.width / %s.width]; })()"
                              % (CANVAS, CANVAS))
        for kind in ("mousePressed", "mouseReleased"):
            tools.mouse(kind, rect[0] + KEY_1[0] * rect[2], rect[1] + KEY_1[1] * rect[2])
        self.assertTrue(wait_for(lambda: rivolta_starts() > before, 30), "Rivolta did not start")


if __name__ == "__main__":
    unittest.main(verbosity=2)
