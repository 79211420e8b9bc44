#!/usr/bin/python3
"""The page of ./terminal play --web in headless Chromium, as a person uses it: its fake
camera plays a video made here (a code moving across, a second code, then none) and the
scene follows it, Form01's trigger reads each code, Form03's preview shows the frames,
and turning the camera off puts the scene back; a picture dropped or picked, the scene
panel's add, clear and load, the log panel's KSVDecode line of a trigger press; and what
the front refuses: requests without its cookie, what is too large, what is no picture.

Environment: TERMSIM_ROOT (the source tree), TERMSIM_BUILD (the build tree); the
terminal the page plays is <build>/terminals/page-test.
"""

import base64
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "workbench"))
sys.path.insert(0, HERE)
from browser import Browser, fake_camera  # noqa: E402
from hostwait import play_link, wait_for  # noqa: E402

ROOT = os.environ["TERMSIM_ROOT"]
BUILD = os.environ["TERMSIM_BUILD"]
TERMINAL = os.path.join(BUILD, "terminals", "page-test")
SCENETOOL = os.path.join(BUILD, "host", "bin", "scenetool")
SCENE_DIR = os.path.join(TERMINAL, "drive_c", "Simulator")
SCREEN_W, SCREEN_H = 240, 320
PAD_X = SCREEN_W + 8
DESK = 0x90

# Form01's controls (rivolta/resource.h).
IDS = {}
with open(os.path.join(ROOT, "rivolta", "resource.h")) as f:
    for m in re.finditer(r"#define\s+(IDC_F01_\w+)\s+(\d+)", f.read()):
        IDS[m.group(1)] = int(m.group(2))


def key_at(row, col):
    """The middle of a key of termpad's grid (4 columns, 8 rows) on a 240 x 320 pad."""
    return PAD_X + 3 + col * 59 + 28, 3 + row * 39 + 18


KEYS = {"1": key_at(3, 0), "3": key_at(3, 2), "red": key_at(0, 0), "trigger": key_at(1, 1)}

CODE_A = ("Code128", "CAM-1")        # moves across the frame
CODE_B = ("QR", "camera two")        # stands still


def scenetool(*words):
    p = subprocess.run([SCENETOOL, "--terminal", TERMINAL] + list(words), capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def scene_now():
    return scenetool("show")[1]


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + w * h]


def label(directory, symbology, data):
    """A code drawn by scenetool, cut out of its view: its rows."""
    path = os.path.join(directory, "drawn.pgm")
    subprocess.run([SCENETOOL, "draw", path, symbology, data], check=True, capture_output=True)
    w, h, px = read_pgm(path)
    rows = [px[y * w:(y + 1) * w] for y in range(h)]
    ys = [y for y, r in enumerate(rows) if r.count(DESK) != w]
    xs = [x for x in range(w) if any(rows[y][x] != DESK for y in ys[::4])]
    return [r[xs[0]:xs[-1] + 1] for r in rows[ys[0]:ys[-1] + 1]]


def frame(rows=None, cx=320):
    """A 640 x 480 grey frame of the desk, with the label's middle at (cx, 240)."""
    px = bytearray([DESK]) * (640 * 480)
    if rows:
        x0, y0 = cx - len(rows[0]) // 2, 240 - len(rows) // 2
        for i, r in enumerate(rows):
            at = (y0 + i) * 640 + x0
            px[at:at + len(r)] = r
    return bytes(px)


def write_video(path, directory, fps=10, seconds=3):
    """The fake camera's video (y4m, looped by the browser): code A moving from left to
    right, code B still, then the bare desk, each for `seconds`."""
    a, b = label(directory, *CODE_A), label(directory, *CODE_B)
    n = fps * seconds
    room = (640 - len(a[0])) // 2 - 8
    frames = [frame(a, 320 - room + 2 * room * i // (n - 1)) for i in range(n)]
    frames += [frame(b)] * n + [frame()] * n
    chroma = bytes([128]) * (320 * 240)
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W640 H480 F%d:1 Ip A1:1 C420jpeg\n" % fps)
        for px in frames:
            f.write(b"FRAME\n" + px + chroma + chroma)


def png(width, height, rows):
    """A grey PNG of these rows (bytes each); rows may be fewer than height (cut short)."""
    raw = b"".join(b"\0" + r for r in rows)
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def menu_shows(pixels, scale=1):
    """Rivolta's menu is on the screen: its black title band and the white badge of 1
    (a black screen at boot has no badge)."""
    return pixels(120 * scale, 8 * scale, 1, 1) == [0] and pixels(10 * scale, 42 * scale, 1, 1) == [255]


def session_of(terminal):
    """The running play session's Wine prefix and display (build/sessions)."""
    folder = os.path.join(BUILD, "sessions")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name)) as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        try:
            os.kill(int(fields.get("pid", "0")), 0)
        except (OSError, ValueError):
            continue
        if os.path.realpath(fields.get("prefix", "")) == os.path.realpath(terminal):
            return fields
    return None


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="page-test-")
        cls.video = os.path.join(cls.work.name, "camera.y4m")
        write_video(cls.video, cls.work.name)
        env = dict(os.environ, TERMSIM_BUILD=BUILD, DISPLAY="")
        cls.play = subprocess.Popen([os.path.join(ROOT, "terminal"), "play", "--web", "0", "--terminal", TERMINAL,
                                     "Rivolta"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, start_new_session=True)
        m, cls.lines = play_link(cls.play)
        cls.url = None
        if m:
            cls.url, cls.port, token = m.group(0), int(m.group(1)), m.group(2)
        cls.browser = None
        if not cls.url:
            return
        # The test spends the link itself and hands the browser the cookie, so that its own
        # requests can carry it too.
        c = http.client.HTTPConnection("127.0.0.1", cls.port, timeout=10)
        c.request("GET", "/?token=" + token)
        r = c.getresponse()
        cls.cookie = r.getheader("Set-Cookie").split(";")[0]
        c.close()
        cls.browser = Browser(fake_camera(cls.video), size=(1280, 860))
        name, value = cls.cookie.split("=", 1)
        cls.browser.page("Network.setCookie", name=name, value=value, domain="127.0.0.1", path="/", httpOnly=True,
                         sameSite="Strict")
        cls.browser.page("Page.navigate", url="http://127.0.0.1:%d/terminal.html" % cls.port)
        # The navigation answers before the page is there.
        wait_for(lambda: cls.browser.evaluate("document.readyState === 'complete' && !!document.getElementById('sym')"),
                 60)
        cls.origin = "http://127.0.0.1:%d" % cls.port

    @classmethod
    def tearDownClass(cls):
        if cls.browser:
            cls.browser.close()
        cls.play.send_signal(signal.SIGTERM)
        try:
            cls.play.communicate(timeout=60)
        finally:
            cls.work.cleanup()

    def setUp(self):
        self.assertIsNotNone(self.url, "play printed no URL:\n" + "".join(self.lines))
        self.b = self.browser

    # ---- helpers ----------------------------------------------------------------------

    def request(self, method, path, body=b"", headers=None, cookie=True, length=None):
        """The front's status and answer (JSON when it is), over a socket of our own so
        that a length can be claimed that the body doesn't have."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.putrequest(method, path)
        h = dict(headers or {})
        if cookie:
            h.setdefault("Cookie", self.cookie)
        h["Content-Length"] = str(len(body) if length is None else length)
        for k, v in h.items():
            c.putheader(k, v)
        c.endheaders()
        if body:
            c.send(body)
        r = c.getresponse()
        data = r.read()
        c.close()
        try:
            return r.status, json.loads(data)
        except ValueError:
            return r.status, data.decode("utf-8", "replace")

    def text(self, element_id):
        return self.b.evaluate("(document.getElementById(%s) || {}).textContent" % json.dumps(element_id))

    def wait_text(self, element_id, pattern, timeout=30):
        got = wait_for(lambda: re.search(pattern, self.text(element_id) or ""), timeout)
        self.assertTrue(got, "%s shows %r, not %r" % (element_id, self.text(element_id), pattern))

    def canvas_rect(self):
        return self.b.evaluate("(() => { const c = document.querySelector('#screen canvas');"
                               " const r = c.getBoundingClientRect(); return [r.left, r.top, c.width]; })()")

    def press(self, key, hold=0.15):
        left, top, _ = self.canvas_rect()
        x, y = KEYS[key]
        self.b.mouse("mousePressed", left + x, top + y)
        time.sleep(hold)   # the length of a press, not a wait for anything
        self.b.mouse("mouseReleased", left + x, top + y)

    def screen_pixels(self, x, y, w, h):
        return self.b.evaluate("Array.from(document.querySelector('#screen canvas').getContext('2d')"
                               ".getImageData(%d, %d, %d, %d).data.filter((v, i) => i %% 4 == 0))" % (x, y, w, h))

    def front_texts(self):
        """Ids and texts of the controls of the window in front on the terminal's screen."""
        s = session_of(TERMINAL)
        env = dict(os.environ, WINEPREFIX=s["prefix"], DISPLAY=s.get("display", ""), WINEDEBUG="-all")
        if s.get("xauthority"):
            env["XAUTHORITY"] = s["xauthority"]
        p = subprocess.run(["wine", os.path.join(BUILD, "win", "bin", "termtext.exe"), "--desktop", s["desktop"]],
                           env=env, capture_output=True, text=True, timeout=60, cwd=os.path.join(s["prefix"], "drive_c"))
        texts = {}
        for line in p.stdout.splitlines()[1:]:
            ident, _, text = line.partition("\t")
            texts[int(ident)] = text.rstrip("\r")
        return texts

    def read_in_form01(self, code):
        """A trigger press in Form01 shows the code's data and symbology."""
        def shown():
            t = self.front_texts()
            return (t.get(IDS["IDC_F01_DATA"]), t.get(IDS["IDC_F01_SYMBOLOGY"]))
        self.press("trigger", hold=0.3)
        got = wait_for(lambda: shown()[0] == code[1] or None, 15, step=0.3)
        self.assertTrue(got, "Form01 shows %r after the trigger, not %r" % (shown(), code))
        self.assertIn(code[0].lower(), (shown()[1] or "").lower())

    # ---- the tests, in order: each leaves the terminal as the next expects --------------

    def test_1_nothing_gets_in_without_the_cookie(self):
        endpoints = [("GET", "/api/scene"), ("POST", "/api/scene"), ("POST", "/api/picture"), ("GET", "/api/camera"),
                     ("POST", "/api/camera/on"), ("POST", "/api/camera/off"), ("POST", "/api/camera/frame"),
                     ("GET", "/api/log"), ("GET", "/terminal.html"), ("GET", "/termsim/page.js")]
        ways = [("no cookie", {}, False), ("a guessed cookie", {"Cookie": "termsim_play=guessed"}, False),
                ("another site's page", {"Origin": "http://example.com"}, True)]
        before = scene_now()
        for method, path in endpoints:
            for what, headers, cookie in ways:
                with self.subTest(path=path, method=method, way=what):
                    status, _ = self.request(method, path, b"{}" if method == "POST" else b"", headers, cookie)
                    self.assertEqual(403, status)
        self.assertEqual(before, scene_now())
        self.assertFalse(self.request("GET", "/api/camera")[1]["on"])

    def test_2_what_is_too_large_or_no_picture_is_refused_and_the_scene_kept(self):
        self.assertEqual(0, scenetool("set", "EAN13", "4006381333931")[0])
        before = scene_now()
        listing = sorted(os.listdir(SCENE_DIR))
        rows = [bytes([255]) * 400] * 300
        whole = png(400, 300, rows)
        cut = png(400, 300, rows)[:-60]                           # its data end early
        huge_header = png(20000, 20000, [bytes(20000)] * 2)       # says 20000 x 20000
        cases = [
            ("a picture over 8 MB", "/api/picture", b"", 9 << 20, 413, "8 MB"),
            ("a frame over 1 MB", "/api/camera/frame", b"", 2 << 20, 413, "1 MB"),
            ("a frame of the wrong size", "/api/camera/frame", bytes(1000), None, 400, "640 x 480"),
            ("a frame with the camera off", "/api/camera/frame", bytes(640 * 480), None, 409, "camera is off"),
            ("no picture at all", "/api/picture", b"just some words, not a picture\n" * 10, None, 422, "not a picture"),
            ("a picture cut short", "/api/picture", cut, None, 422, "can't be read whole"),
            ("20000 x 20000 pixels", "/api/picture", huge_header, None, 422, "20000 x 20000"),
            ("a ready scene named by a path", "/api/scene", b'{"verb": "load", "name": "../../../etc/hosts"}', None,
             400, "no ready scene"),
            ("a symbology that is none", "/api/scene", b'{"verb": "add", "symbology": "Nope", "data": "1"}', None,
             400, "no symbology"),
            ("a scene request that is no JSON", "/api/scene", b"verb=clear", None, 400, "JSON"),
        ]
        for what, path, body, length, status, said in cases:
            with self.subTest(what):
                start = time.monotonic()
                got, answer = self.request("POST", path, body, length=length)
                self.assertEqual(status, got, answer)
                self.assertIn(said, answer["error"])
                self.assertLess(time.monotonic() - start, 30)
                self.assertEqual(before, scene_now())
                # The front still answers at once.
                self.assertEqual(200, self.request("GET", "/api/camera")[0])
        self.assertEqual(listing, sorted(os.listdir(SCENE_DIR)))
        # The sound picture the bad ones were made from is taken.
        self.assertEqual(200, self.request("POST", "/api/picture", whole)[0])
        self.assertIn("no code found", self.request("POST", "/api/picture", whole)[1]["said"])

    def test_3_a_picture_dropped_or_picked_becomes_the_scene(self):
        wait_for(lambda: self.b.evaluate("document.getElementById('sym').options.length > 0"), 30)
        w, h = 640, 480
        rows = label(self.work.name, "QR", "dropped on the page")
        px = frame(rows)
        dropped = png(w, h, [px[y * w:(y + 1) * w] for y in range(h)])
        self.b.evaluate("""(() => {
            const bytes = Uint8Array.from(atob(%s), (c) => c.charCodeAt(0));
            const dt = new DataTransfer();
            dt.items.add(new File([bytes], 'shelf photo.png', { type: 'image/png' }));
            document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
        })()""" % json.dumps(base64.b64encode(dropped).decode()))
        self.wait_text("picture-said", r"QR dropped on the page", 60)
        self.assertIn("QR\tdropped on the page", scene_now())
        self.wait_text("scene-lines", r"QRdropped on the page")
        # Picked: a JPEG made from a drawn EAN-13.
        pgm = os.path.join(self.work.name, "picked.pgm")
        jpeg = os.path.join(self.work.name, "picked.jpg")
        subprocess.run([SCENETOOL, "draw", pgm, "EAN13", "4006381333931"], check=True, capture_output=True)
        subprocess.run(["convert", pgm, "-quality", "92", jpeg], check=True)
        node = self.b.page("Runtime.evaluate", expression="document.getElementById('file')")["result"]["objectId"]
        self.b.page("DOM.setFileInputFiles", files=[jpeg], objectId=node)
        self.wait_text("picture-said", r"picked\.jpg is in front of the imager\.\nfound: EAN13 4006381333931", 60)
        self.assertIn("EAN13\t4006381333931", scene_now())

    def test_4_the_scene_panel_adds_clears_and_loads(self):
        wait_for(lambda: self.b.evaluate("document.getElementById('ready').options.length > 0"), 30)
        self.assertEqual(0, scenetool("clear")[0])
        for sym, data in [("Code128", "PANEL-1"), ("DataMatrix", "panel two")]:
            self.b.evaluate("document.getElementById('sym').value = %s; document.getElementById('data').value = %s;"
                            "document.getElementById('add').click()" % (json.dumps(sym), json.dumps(data)))
            self.assertTrue(wait_for(lambda: "%s\t%s" % (sym, data) in scene_now(), 30), scene_now())
        self.wait_text("scene-lines", r"Code128PANEL-1DataMatrixpanel two")
        # Drawn as real barcodes: the scene's picture holds them, as scenetool reads it.
        found = subprocess.run([SCENETOOL, "read", os.path.join(SCENE_DIR, "scene-picture.pgm")], capture_output=True,
                               text=True).stdout
        self.assertIn("Code128\tPANEL-1", found)
        self.assertIn("DataMatrix\tpanel two", found)
        self.b.evaluate("document.getElementById('clear').click()")
        self.assertTrue(wait_for(lambda: "nothing in front" in scene_now(), 30))
        self.wait_text("scene-lines", r"^nothing$")
        self.b.evaluate("document.getElementById('ready').value = 'qr'; document.getElementById('load').click()")
        self.assertTrue(wait_for(lambda: "QR\t" in scene_now(), 30), scene_now())

    def test_5_a_refused_camera_leaves_the_terminal_as_it_was(self):
        self.assertEqual(0, scenetool("set", "Code39", "BEFORE")[0])
        before = scene_now()
        self.b.call("Browser.setPermission", permission={"name": "camera"}, setting="denied", origin=self.origin)
        self.wait_text("camera-button", "Turn the camera on")
        self.b.evaluate("document.getElementById('camera-button').click()")
        self.wait_text("camera-status", "refused; the terminal is as it was")
        self.assertFalse(self.request("GET", "/api/camera")[1]["on"])
        self.assertEqual(before, scene_now())

    def test_6_the_camera_is_the_imager_s_view_until_it_is_off(self):
        self.assertEqual(0, scenetool("set", "Code39", "BEFORE")[0])
        before = scene_now()
        self.b.call("Browser.setPermission", permission={"name": "camera"}, setting="granted", origin=self.origin)
        self.wait_text("camera-button", "Turn the camera on")
        self.b.evaluate("document.getElementById('camera-button').click()")
        self.wait_text("camera-status", r"The camera is on \(\d+ frames? so far")
        # Form01 from Rivolta's menu once it shows (its title band is black), then a trigger
        # press while each code is in view.
        shows = wait_for(lambda: menu_shows(self.screen_pixels), 90, step=0.2)
        self.assertTrue(shows, "Rivolta's menu does not show: %r" % self.front_texts())
        self.press("1")
        self.assertTrue(wait_for(lambda: IDS["IDC_F01_DATA"] in self.front_texts(), 30, step=0.5),
                        "no Form01 in front: %r" % self.front_texts())
        for code in (CODE_A, CODE_B):
            with self.subTest(code=code):
                line = "%s\t%s" % code
                self.assertTrue(wait_for(lambda: line in scene_now(), 40, step=0.1), scene_now())
                self.read_in_form01(code)
        # The log panel shows the imager's calls of those presses.
        self.wait_text("log", r"Kestova KSVDecode\(3000,")
        self.b.evaluate("const f = document.getElementById('log-filter'); f.value = 'Kestova';"
                        "f.dispatchEvent(new Event('change'))")
        shown = self.b.evaluate("Array.from(document.getElementById('log').children).filter((d) => !d.hidden)"
                                ".map((d) => d.textContent)")
        self.assertTrue(shown and all(" Kestova " in s for s in shown), shown[:5])
        # Form03's preview (160 x 120 at 40, 40) shows the frames: bars, then the bare desk.
        self.press("red")
        self.assertTrue(wait_for(lambda: IDS["IDC_F01_DATA"] not in self.front_texts(), 30, step=0.5))
        self.press("3")

        def preview(kind):
            px = self.screen_pixels(40, 40, 160, 120)
            dark = sum(1 for v in px if v < 0x50)
            desk = sum(1 for v in px if abs(v - DESK) <= 12)
            return dark > 500 if kind == "code" else desk > 0.97 * len(px)
        for kind in ("code", "desk", "code"):
            with self.subTest(preview=kind):
                self.assertTrue(wait_for(lambda: preview(kind), 30, step=0.1))
        # A still taken while the QR code is in front of the camera, saved by the imager,
        # holds that code.
        still = os.path.join(TERMINAL, "drive_c", "My Documents", "KSVSample.bmp")
        old = os.stat(still).st_mtime_ns if os.path.exists(still) else 0
        self.assertTrue(wait_for(lambda: "%s\t%s" % CODE_B in scene_now(), 40, step=0.05))
        self.press("trigger")
        self.assertTrue(wait_for(lambda: os.path.exists(still) and os.stat(still).st_mtime_ns != old, 20))
        grey = os.path.join(self.work.name, "still.pgm")
        subprocess.run(["convert", still, "-colorspace", "Gray", "-depth", "8", "pgm:" + grey], check=True)
        self.assertIn("%s\t%s" % CODE_B, subprocess.run([SCENETOOL, "read", grey], capture_output=True,
                                                         text=True).stdout)
        self.press("trigger")   # the preview again
        # Unplugged: the page hears its camera's track end.
        self.b.evaluate("document.getElementById('camera-video').srcObject.getVideoTracks()[0]"
                        ".dispatchEvent(new Event('ended'))")
        self.wait_text("camera-status", "unplugged or stopped; the scene before it is back")
        self.assertTrue(wait_for(lambda: scene_now() == before, 20), scene_now())
        self.assertFalse(self.request("GET", "/api/camera")[1]["on"])
        self.wait_text("camera-button", "Turn the camera on")
        self.b.evaluate("document.getElementById('camera-button').click()")
        self.assertTrue(wait_for(lambda: "what the camera sees" in scene_now(), 30), scene_now())
        # Off: the scene that was there before.
        self.b.evaluate("document.getElementById('camera-button').click()")
        self.wait_text("camera-status", "scene that was there before is back")
        self.assertTrue(wait_for(lambda: scene_now() == before, 20), scene_now())
        self.assertFalse(self.request("GET", "/api/camera")[1]["on"])
        self.press("red")
        # On again, and the page closed: the scene before is back as well.
        self.wait_text("camera-button", "Turn the camera on")
        self.b.evaluate("document.getElementById('camera-button').click()")
        self.assertTrue(wait_for(lambda: "what the camera sees" in scene_now(), 30), scene_now())
        self.b.page("Page.navigate", url="about:blank")
        self.assertTrue(wait_for(lambda: scene_now() == before, 20), scene_now())
        self.assertFalse(self.request("GET", "/api/camera")[1]["on"])

    def test_7_without_a_camera_the_button_says_why(self):
        b = Browser()
        try:
            name, value = self.cookie.split("=", 1)
            b.page("Network.setCookie", name=name, value=value, domain="127.0.0.1", path="/", httpOnly=True,
                   sameSite="Strict")
            b.page("Page.navigate", url=self.origin + "/terminal.html")
            # The navigation answers before the page is there: until then there is no button.
            got = wait_for(lambda: b.evaluate("(document.getElementById('camera-button') || {}).textContent")
                           == "No camera", 30)
            self.assertTrue(got)
            self.assertTrue(b.evaluate("document.getElementById('camera-button').disabled"))
            self.assertIn("No camera is connected", b.evaluate("document.getElementById('camera-status').textContent"))
        finally:
            b.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
