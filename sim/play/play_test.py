#!/usr/bin/python3
"""./terminal play as a person meets it: without a display it says so and leaves nothing
running; with --web the terminal and its keypad are in a real browser (headless
Chromium), a click on the page's keypad reaches the program on the terminal, and nobody
gets in without the one-time token.

Environment: TERMSIM_ROOT (the source tree), TERMSIM_BUILD (the build tree); the
terminal the tests play on is <build>/terminals/play-test.
"""

import base64
import json
import os
import signal
import socket
import struct
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "workbench"))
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


class WebSocketClient:
    """A WebSocket client for text messages (RFC 6455), enough for the DevTools protocol."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (parts.path, parts.hostname, parts.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("no WebSocket handshake")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head.split(b"\r\n")[0].decode())
        self.buffer = head.split(b"\r\n\r\n", 1)[1]

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n)
                                 if n < 65536 else bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("WebSocket closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            if b0 & 0x0F in (0x1, 0x0):
                message += payload
                if b0 & 0x80:
                    return message.decode()


class DevTools:
    """Just enough of Chromium's DevTools protocol to load a page, evaluate in it and click."""

    def __init__(self, ws_url):
        self.ws = WebSocketClient(ws_url)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)


CANVAS = "document.querySelector('canvas')"


class PlayInABrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.play = terminal("play", "--web", "0", "--terminal", TERMINAL, env={"DISPLAY": ""})
        m, cls.lines = play_link(cls.play)
        cls.url = m.group(0) if m else None
        cls.browser = None
        cls.profile = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.terminate()
            cls.browser.wait(30)
        cls.play.send_signal(signal.SIGTERM)
        try:
            cls.play.communicate(timeout=60)
        finally:
            cls.profile.cleanup()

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
        args = ["chromium", "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + self.profile.name,
                "--remote-debugging-port=0", "--window-size=800,600", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        type(self).browser = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        active = os.path.join(self.profile.name, "DevToolsActivePort")
        def read_active():
            try:
                with open(active) as f:
                    return f.read()
            except OSError:
                return ""
        self.assertTrue(wait_for(lambda: read_active().count("\n") >= 1, 60))
        port = read_active().split("\n")[0]
        with urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=10) as r:
            pages = [t for t in json.load(r) if t["type"] == "page"]
        tools = DevTools(pages[0]["webSocketDebuggerUrl"])
        tools.call("Page.navigate", url=self.url)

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
        tools.click(rect[0] + KEY_1[0] * rect[2], rect[1] + KEY_1[1] * rect[2])
        self.assertTrue(wait_for(lambda: rivolta_starts() > before, 30), "Rivolta did not start")


if __name__ == "__main__":
    unittest.main(verbosity=2)
