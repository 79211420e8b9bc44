"""Headless Chromium driven over its DevTools protocol on a pipe (fds 3 and 4, messages of
JSON ended by NUL), from the standard library alone: for the play tests, the page's benchmark
and the user guide's pictures."""

import base64
import fcntl
import json
import os
import subprocess
import tempfile
import threading

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--remote-debugging-pipe"]


def fake_camera(video):
    """The flags that make a video file (.y4m or .mjpeg) the browser's one camera."""
    return ["--use-fake-device-for-media-stream", "--use-file-for-fake-video-capture=" + video]


def _high(fd):
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Browser:
    def __init__(self, extra=(), size=(1280, 900)):
        self.profile = tempfile.TemporaryDirectory(prefix="page-browser-")
        args = ["/usr/bin/chromium"] + FLAGS + ["--user-data-dir=" + self.profile.name,
                                                "--window-size=%d,%d" % size] + list(extra) + ["about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        to_browser, self._commands = os.pipe()
        self._answers, from_browser = os.pipe()
        # Out of the way of 3 and 4, which the browser's ends become in the child.
        to_browser, from_browser = _high(to_browser), _high(from_browser)

        def pipes():
            os.dup2(to_browser, 3)
            os.dup2(from_browser, 4)
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=False, preexec_fn=pipes)
        os.close(to_browser)
        os.close(from_browser)
        self.next_id = 0
        self.replies = {}
        self.lock = threading.Condition()
        self.closed = False
        threading.Thread(target=self._read, daemon=True).start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page.enable", "Runtime.enable"):
            self.page(domain)

    def _read(self):
        buffer = b""
        with os.fdopen(self._answers, "rb", buffering=0) as f:
            while True:
                chunk = f.read(1 << 16)
                if not chunk:
                    break
                buffer += chunk
                while b"\0" in buffer:
                    message, buffer = buffer.split(b"\0", 1)
                    reply = json.loads(message)
                    if "id" in reply:
                        with self.lock:
                            self.replies[reply["id"]] = reply
                            self.lock.notify_all()
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def call(self, method, session=None, timeout=60, **params):
        with self.lock:
            self.next_id += 1
            n = self.next_id
        message = {"id": n, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        with self.lock:
            if not self.lock.wait_for(lambda: n in self.replies or self.closed, timeout):
                raise TimeoutError("%s: no answer in %d s" % (method, timeout))
            if n not in self.replies:
                raise ConnectionError("the browser has gone")
            reply = self.replies.pop(n)
        if "error" in reply:
            raise RuntimeError("%s: %s" % (method, reply["error"]))
        return reply.get("result", {})

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (a promise is waited for)."""
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("in the page: %s" % result["exceptionDetails"].get("exception", {}).get(
                "description", result["exceptionDetails"].get("text")))
        return result.get("result", {}).get("value")

    def mouse(self, kind, x, y):
        self.page("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.page("Page.captureScreenshot", format="png")["data"]))

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
        except (OSError, RuntimeError, TimeoutError, ConnectionError):
            pass
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._commands)
        self.profile.cleanup()
