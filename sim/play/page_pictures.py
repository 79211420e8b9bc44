#!/usr/bin/python3
"""The user guide's pictures of the play page in use, taken in headless Chromium:

    page_pictures.py OUTDIR

page-camera.png      240 x 320, English: the camera on, Form01 after a trigger press
page-panels.png      240 x 320, English: a picture dropped, the log filtered to Kestova
page-ja-480x640.png  480 x 640, Japanese: Rivolta's menu with the scene panel

Environment as page_test.py's (TERMSIM_ROOT, TERMSIM_BUILD); the terminal is
<build>/terminals/page-pictures.
"""

import base64
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("TERMSIM_ROOT", os.path.dirname(os.path.dirname(HERE)))
os.environ.setdefault("TERMSIM_BUILD", os.path.join(os.environ["TERMSIM_ROOT"], "build"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "workbench"))
import page_test as pt  # noqa: E402
from browser import Browser, fake_camera  # noqa: E402
from hostwait import wait_for  # noqa: E402

TERMINAL = os.path.join(pt.BUILD, "terminals", "page-pictures")


def play(screen, lang):
    p = subprocess.Popen([os.path.join(pt.ROOT, "terminal"), "play", "--web", "0", "--screen", screen, "--lang", lang,
                          "--terminal", TERMINAL, "Rivolta"], env=dict(os.environ, DISPLAY=""),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    for line in p.stdout:
        m = re.search(r"http://127\.0\.0\.1:\d+/\?token=[A-Za-z0-9_-]+", line)
        if m:
            return p, m.group(0)
    raise SystemExit("play printed no URL")


def stop(p):
    p.send_signal(signal.SIGTERM)
    p.communicate(timeout=60)


def menu_shows(b, scale=1):
    def pixels(x, y, w, h):
        return b.evaluate("(() => { const c = document.querySelector('#screen canvas'); return c ? Array.from("
                          "c.getContext('2d').getImageData(%d, %d, 1, 1).data.slice(0, 1)) : []; })()" % (x, y))
    return pt.menu_shows(pixels, scale)


def click(b, x, y, hold=0.15):
    left, top = b.evaluate("(() => { const r = document.querySelector('#screen canvas').getBoundingClientRect();"
                           " return [r.left, r.top]; })()")
    b.mouse("mousePressed", left + x, top + y)
    time.sleep(hold)   # the length of a press
    b.mouse("mouseReleased", left + x, top + y)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    work = tempfile.TemporaryDirectory(prefix="page-pictures-")
    video = os.path.join(work.name, "camera.y4m")
    pt.write_video(video, work.name, seconds=4)

    # English on 240 x 320: the camera, then a picture and the log.
    p, url = play("240x320", "en")
    b = Browser(fake_camera(video), size=(1280, 800))
    try:
        origin = url.split("/?")[0]
        b.call("Browser.setPermission", permission={"name": "camera"}, setting="granted", origin=origin)
        b.page("Page.navigate", url=url)
        if not wait_for(lambda: menu_shows(b), 180, step=0.3):
            raise SystemExit("Rivolta's menu did not show")
        wait_for(lambda: b.evaluate("document.getElementById('camera-button').disabled === false"), 30)
        b.evaluate("document.getElementById('camera-button').click()")
        click(b, *pt.KEYS["1"])
        wait_for(lambda: pt.CODE_A[1] in subprocess.run([pt.SCENETOOL, "--terminal", TERMINAL, "show"],
                                                        capture_output=True, text=True).stdout, 40, step=0.1)
        click(b, *pt.KEYS["trigger"], hold=0.3)
        wait_for(lambda: pt.CODE_A[1] in (b.evaluate("document.getElementById('log').textContent") or "")
                 or b.evaluate("document.getElementById('log').textContent.includes('KSVDecode')"), 20)
        time.sleep(2)   # the read shown on the screen and the log's next lines
        b.screenshot(os.path.join(out, "page-camera.png"))
        b.evaluate("document.getElementById('camera-button').click()")
        wait_for(lambda: "back" in b.evaluate("document.getElementById('camera-status').textContent"), 30)
        click(b, *pt.KEYS["red"])
        rows = pt.label(work.name, "QR", "https://example.com/item/42")
        px = pt.frame(rows)
        shelf = pt.png(640, 480, [px[y * 640:(y + 1) * 640] for y in range(480)])
        b.evaluate("""(() => {
            const bytes = Uint8Array.from(atob(%s), (c) => c.charCodeAt(0));
            const dt = new DataTransfer();
            dt.items.add(new File([bytes], 'shelf.png', { type: 'image/png' }));
            document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
        })()""" % json.dumps(base64.b64encode(shelf).decode()))
        wait_for(lambda: "found" in b.evaluate("document.getElementById('picture-said').textContent"), 60)
        b.evaluate("const f = document.getElementById('log-filter'); f.value = 'Kestova';"
                   "f.dispatchEvent(new Event('change'))")
        time.sleep(1)   # the panel's next refresh
        b.screenshot(os.path.join(out, "page-panels.png"))
    finally:
        b.close()
        stop(p)

    # Japanese on 480 x 640.
    p, url = play("480x640", "ja")
    b = Browser(size=(1400, 1000))
    try:
        b.page("Page.navigate", url=url)
        if not wait_for(lambda: menu_shows(b, 2), 180, step=0.3):
            raise SystemExit("Rivolta's menu did not show")
        subprocess.run([pt.SCENETOOL, "--terminal", TERMINAL, "load", "shelf"], capture_output=True)
        time.sleep(3)   # the scene panel's next refresh
        b.screenshot(os.path.join(out, "page-ja-480x640.png"))
    finally:
        b.close()
        stop(p)
    work.cleanup()


if __name__ == "__main__":
    main()
