#!/usr/bin/python3
"""The terminal in a browser: serves the page (the screen through noVNC, and beside it the
camera, the scene and the log panels) and bridges noVNC's WebSocket to the VNC server of
the terminal's X display (a Unix socket in a folder only this user can open), on
127.0.0.1 only, and only to whoever holds the token.

    webfront.py --port PORT --vnc SOCKET --terminal DIR --scenetool PATH
                [--web DIR] [--port-file FILE]

The token comes in the environment (TERMSIM_PLAY_TOKEN), not on the command line where
every user of the machine could read it. The URL's token is good once: its first request
gets a cookie with a secret of its own, and is sent on to the page without the token;
every request after that needs the cookie. Anything else is refused (403).

What the page changes in front of the imager goes through the scene command line
(scenetool), the same as the shell's ./terminal scene: the camera's frames through its
`frames` verb, pictures and codes through its other verbs. Nothing the page names becomes
a path: an uploaded picture is written under one fixed name in the terminal's scene
folder, a ready scene is loaded only by a name of the ready list.
"""

import argparse
import hmac
import http.cookies
import json
import os
import secrets
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

from websockify import websocketproxy

COOKIE = "termsim_play"
PAGE = "/terminal.html"
HERE = os.path.dirname(os.path.abspath(__file__))
# The page's own files, by the name it asks for; everything else is noVNC's.
ASSETS = {
    "/terminal.html": ("web/terminal.html", "text/html; charset=utf-8"),
    "/termsim/page.js": ("web/page.js", "text/javascript; charset=utf-8"),
    "/termsim/page.css": ("web/page.css", "text/css; charset=utf-8"),
}

FRAME_W, FRAME_H = 640, 480
FRAME_BYTES = FRAME_W * FRAME_H
MAX_FRAME = 1 << 20           # a request that says it holds more is refused unread
MAX_PICTURE = 8 << 20
MAX_FORM = 64 << 10           # a scene request: a few words
LOG_KEEP = 400                # lines of a log the page is given when it starts
LOG_CHUNK = 256 << 10         # the most of a log one request returns
CAMERA_IDLE_S = 5.0           # a camera that sends nothing for this long is off (page closed)
PICTURE_TIME_S = 300          # the longest a picture's search may take


class Refused(Exception):
    """A request that is answered with its status and a sentence for the person."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


class Access:
    def __init__(self, token):
        self.token = token            # spent (None) after its first use
        self.secret = secrets.token_urlsafe(32)

    def spend(self, given):
        if self.token is None or not hmac.compare_digest(given.encode(), self.token.encode()):
            return False
        self.token = None
        return True

    def cookie_ok(self, header):
        if not header:
            return False
        try:
            jar = http.cookies.SimpleCookie(header)
        except http.cookies.CookieError:
            return False
        morsel = jar.get(COOKIE)
        return morsel is not None and hmac.compare_digest(morsel.value.encode(), self.secret.encode())


class Scene:
    """The terminal's scene through scenetool; one change at a time."""

    def __init__(self, terminal, tool):
        self.terminal = terminal
        self.tool = tool
        self.folder = os.path.join(terminal, "drive_c", "Simulator")
        self.lock = threading.Lock()
        self._ready = None
        self._symbologies = None

    def run(self, *words, timeout=60):
        """scenetool's exit code and what it said (stdout, stderr)."""
        try:
            p = subprocess.run([self.tool, "--as", "the page", "--terminal", self.terminal] + list(words),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return 1, "", "the scene command took longer than %d s and was stopped" % timeout
        return p.returncode, p.stdout, p.stderr.strip()

    def ready(self):
        """The ready scenes: [(name, what it is)]."""
        if self._ready is None:
            _, out, _ = self.run("list")
            scenes = []
            for line in out.splitlines():
                name, _, what = line.strip().partition(" ")
                if name:
                    scenes.append((name, what.strip()))
            self._ready = scenes
        return self._ready

    def symbologies(self):
        """The symbologies scenetool can draw."""
        if self._symbologies is None:
            p = subprocess.run([self.tool, "symbologies"], capture_output=True, text=True, timeout=30)
            self._symbologies = [line.split("\t")[0] for line in p.stdout.splitlines() if "\tdrawn" in line]
        return self._symbologies

    def state(self):
        _, out, _ = self.run("show")
        return {"show": out, "ready": [{"name": n, "about": a} for n, a in self.ready()],
                "symbologies": self.symbologies()}

    def change(self, form):
        verb = form.get("verb")
        if verb == "clear":
            words = ["clear"]
        elif verb in ("add", "set"):
            symbology, data = form.get("symbology"), form.get("data")
            if symbology not in self.symbologies():
                raise Refused(400, "no symbology %r to draw" % (symbology,))
            if not isinstance(data, str) or not data or len(data) > 4096:
                raise Refused(400, "a code needs its data (at most 4096 characters)")
            words = [verb, symbology, data]
        elif verb == "load":
            name = form.get("name")
            if name not in [n for n, _ in self.ready()]:
                raise Refused(400, "no ready scene %r" % (name,))
            words = ["load", name]
        else:
            raise Refused(400, "a scene change is clear, add, set or load")
        with self.lock:
            rc, out, err = self.run(*words)
        if rc != 0:
            raise Refused(422, err or "the scene can't be changed so")
        return {"said": out}

    def picture(self, body):
        """An uploaded picture in front of the imager, as ./terminal scene picture puts it."""
        with self.lock:
            os.makedirs(self.folder, exist_ok=True)
            # One fixed name (the scene's comment names it): nothing of the page's.
            path = os.path.join(self.folder, "picture from the page")
            with open(path, "wb") as f:
                f.write(body)
            try:
                rc, out, err = self.run("picture", path, timeout=PICTURE_TIME_S)
            finally:
                os.remove(path)
        if rc != 0:
            # scenetool names the file by its path; the person knows it as what they dropped.
            raise Refused(422, err.replace(path, "the picture").replace("the page: ", "", 1))
        return {"said": out}


class Camera:
    """The browser's camera in front of the imager: a scenetool `frames` run while it is on.
    A frame that comes while the last is still being searched waits in its place (the
    newest wins), so that the imager keeps up with the camera as far as the search does."""

    def __init__(self, scene):
        self.scene = scene
        self.lock = threading.Condition()
        self.tool = None
        self.busy = False
        self.pending = None
        self.sent = 0             # frames given to scenetool
        self.done = 0             # frames the scene has held
        self.codes = []
        self.last_frame = 0.0
        self.ended = None         # why scenetool stopped by itself, when it did
        threading.Thread(target=self._watch, daemon=True).start()

    def on(self):
        with self.lock:
            if self.tool:
                return self.status()
            with self.scene.lock:
                self.tool = subprocess.Popen(
                    [self.scene.tool, "--as", "the camera", "--terminal", self.scene.terminal, "frames"],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.busy, self.pending, self.sent, self.done, self.codes = False, None, 0, 0, []
            self.ended = None
            self.last_frame = time.monotonic()
            threading.Thread(target=self._read, args=(self.tool,), daemon=True).start()
            return self.status()

    def off(self):
        with self.lock:
            tool, self.tool = self.tool, None
            self.pending = None
        if tool:
            # The end of the frames: scenetool puts the scene back as it was, then exits.
            try:
                tool.stdin.close()
            except OSError:
                pass
            try:
                tool.wait(20)
            except subprocess.TimeoutExpired:
                tool.kill()
                tool.wait()
        return self.status()

    def frame(self, body):
        with self.lock:
            if not self.tool:
                raise Refused(409, self.ended or "the camera is off")
            self.last_frame = time.monotonic()
            if self.busy:
                self.pending = body
            else:
                self._send(body)
            return self.status()

    def status(self):
        return {"on": self.tool is not None, "frames": self.done, "codes": self.codes}

    def _send(self, body):
        try:
            self.tool.stdin.write(body)
            self.tool.stdin.flush()
        except OSError:
            return
        self.busy = True
        self.sent += 1

    def _read(self, tool):
        for line in tool.stdout:
            words = line.decode("utf-8", "replace").split()
            if len(words) != 3 or words[0] != "frame":
                continue
            codes = [tool.stdout.readline().decode("utf-8", "replace").rstrip("\n") for _ in range(int(words[2]))]
            with self.lock:
                if tool is not self.tool:
                    break
                self.codes = codes
                self.done += 1
                self.busy = False
                if self.pending is not None:
                    body, self.pending = self.pending, None
                    self._send(body)
                self.lock.notify_all()
        with self.lock:
            if tool is self.tool:
                # scenetool ended by itself (it could not write the scene): the camera is
                # off, and the scene as scenetool left it.
                self.tool = None
                self.ended = "the scene can't take the camera's frames; it is as it was before them"
        tool.wait()

    def _watch(self):
        while True:
            time.sleep(1)
            with self.lock:
                idle = self.tool is not None and time.monotonic() - self.last_frame > CAMERA_IDLE_S
            if idle:
                self.off()


class Logs:
    """The device journal and the operation log, read as they grow."""

    def __init__(self, terminal):
        self.files = {
            "journal": os.path.join(terminal, "drive_c", "Simulator", "journal.log"),
            "oplog": os.path.join(terminal, "drive_c", "FlashDisk", "Log", "OperationLog.txt"),
        }

    def since(self, name, offset):
        """New whole lines of a log from offset (-1: its last LOG_KEEP lines), and the
        offset to ask from next."""
        try:
            with open(self.files[name], "rb") as f:
                size = f.seek(0, os.SEEK_END)
                if offset < 0 or offset > size:   # the first look, or a log begun anew
                    start = max(0, size - LOG_CHUNK)
                    f.seek(start)
                    data = f.read()
                    if start > 0:
                        data = data[data.find(b"\n") + 1:]
                    lines = data.split(b"\n")[:-1][-LOG_KEEP:]
                    return [self._text(x) for x in lines], size
                f.seek(offset)
                data = f.read(LOG_CHUNK)
        except OSError:
            return [], 0
        whole = data.rfind(b"\n") + 1
        return [self._text(x) for x in data[:whole].split(b"\n")[:-1]], offset + whole

    @staticmethod
    def _text(line):
        return line.rstrip(b"\r").decode("utf-8", "replace")


class Handler(websocketproxy.ProxyRequestHandler):
    access = None
    scene = None
    camera = None
    logs = None
    origin = None

    def _checked(self):
        """True when the request may go on; otherwise it has been answered."""
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        given = query.get("token", [""])[0]
        if given and self.access.spend(given):
            self.send_response(302)
            self.send_header("Location", PAGE)
            self.send_header("Set-Cookie", "%s=%s; Path=/; HttpOnly; SameSite=Strict" % (COOKIE, self.access.secret))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return False
        # A page of another site may send the cookie along with a form; it has an origin
        # of its own.
        origin = self.headers.get("Origin")
        if self.access.cookie_ok(self.headers.get("Cookie")) and (origin is None or origin == self.origin):
            return True
        self.send_error(403, "Forbidden: open the URL that ./terminal play printed")
        return False

    def _websocket_do_GET(self):
        if self._checked():
            path = urllib.parse.urlsplit(self.path).path
            if path == "/":
                self._redirect(PAGE)
            elif path in ASSETS:
                self._asset(*ASSETS[path])
            elif path.startswith("/api/"):
                self._api("GET", path)
            else:
                super()._websocket_do_GET()
        else:
            self.do_GET = self._real_do_GET

    def do_HEAD(self):
        if self._checked():
            super().do_HEAD()

    def do_POST(self):
        if self._checked():
            self._api("POST", urllib.parse.urlsplit(self.path).path)

    def _redirect(self, where):
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _asset(self, name, kind):
        with open(os.path.join(HERE, name), "rb") as f:
            body = f.read()
        self._answer(200, body, kind)

    def _answer(self, status, body, kind="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def _body(self, limit, what):
        """The request's body, refused unread beyond limit bytes."""
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            raise Refused(411, "the request says not how long it is")
        if length < 0:
            raise Refused(400, "the request's length is wrong")
        if length > limit:
            self.close_connection = True
            raise Refused(413, "%s of %.1f MB is larger than the %d MB taken" % (what, length / 1e6, limit >> 20))
        body = b""
        while len(body) < length:
            chunk = self.rfile.read(length - len(body))
            if not chunk:
                raise Refused(400, "%s ends before its length" % what)
            body += chunk
        return body

    def _form(self):
        try:
            form = json.loads(self._body(MAX_FORM, "a scene request").decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise Refused(400, "a scene request is JSON")
        if not isinstance(form, dict):
            raise Refused(400, "a scene request is a JSON object")
        return form

    def _api(self, method, path):
        try:
            if (method, path) == ("GET", "/api/scene"):
                result = self.scene.state()
            elif (method, path) == ("POST", "/api/scene"):
                if self.camera.status()["on"]:
                    raise Refused(409, "the camera is on: what it sees is the scene; turn it off first")
                result = self.scene.change(self._form())
            elif (method, path) == ("POST", "/api/picture"):
                body = self._body(MAX_PICTURE, "a picture")
                if self.camera.status()["on"]:
                    raise Refused(409, "the camera is on: what it sees is the scene; turn it off first")
                result = self.scene.picture(body)
            elif (method, path) == ("GET", "/api/camera"):
                result = self.camera.status()
            elif (method, path) == ("POST", "/api/camera/on"):
                result = self.camera.on()
            elif (method, path) == ("POST", "/api/camera/off"):
                result = self.camera.off()
            elif (method, path) == ("POST", "/api/camera/frame"):
                body = self._body(MAX_FRAME, "a frame")
                if len(body) != FRAME_BYTES:
                    raise Refused(400, "a frame is %d x %d grey bytes (%d), not %d bytes"
                                  % (FRAME_W, FRAME_H, FRAME_BYTES, len(body)))
                result = self.camera.frame(body)
            elif (method, path) == ("GET", "/api/log"):
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                result = {}
                for name in ("journal", "oplog"):
                    try:
                        offset = int(query.get(name, ["-1"])[0])
                    except ValueError:
                        offset = -1
                    lines, at = self.logs.since(name, offset)
                    result[name] = {"lines": lines, "at": at}
            else:
                raise Refused(404, "no such request")
        except Refused as r:
            self._answer(r.status, {"error": r.text})
            return
        self._answer(200, result)

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--vnc", required=True, help="the VNC server's Unix socket")
    parser.add_argument("--terminal", required=True, help="the terminal's folder")
    parser.add_argument("--scenetool", required=True, help="the scene command line")
    parser.add_argument("--web", default="/usr/share/novnc")
    parser.add_argument("--port-file", help="written with the port once listening")
    args = parser.parse_args()
    # The server works from the web folder; the names given are taken from here first.
    port_file = os.path.abspath(args.port_file) if args.port_file else None
    token = os.environ.pop("TERMSIM_PLAY_TOKEN", "")
    if len(token) < 16:
        sys.exit("webfront: TERMSIM_PLAY_TOKEN must hold a token of at least 16 characters")
    Handler.access = Access(token)
    Handler.scene = Scene(os.path.abspath(args.terminal), os.path.abspath(args.scenetool))
    Handler.camera = Camera(Handler.scene)
    Handler.logs = Logs(os.path.abspath(args.terminal))
    try:
        server = websocketproxy.LibProxyServer(RequestHandlerClass=Handler, listen_host="127.0.0.1",
                                               listen_port=args.port, web=args.web, unix_target=args.vnc)
    except OSError as e:
        # One line for the person who chose the port, not a traceback.
        sys.exit("webfront: can't listen on 127.0.0.1:%d: %s" % (args.port, e.strerror or e))
    server.daemon_threads = True
    Handler.origin = "http://127.0.0.1:%d" % server.server_address[1]
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(port_file + ".tmp", port_file)
    # Stopped by ./terminal's clean-up: the camera's scene is put back first.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        Handler.camera.off()


if __name__ == "__main__":
    main()
