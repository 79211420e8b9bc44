#!/usr/bin/python3
"""The camera's way to the imager, measured on the host: the web front and scenetool's
`frames` on a scene folder of their own, fed as the page feeds them (one frame at a time,
at the camera's rate), without a browser or a terminal.

    camera_bench.py --scenetool PATH [--seconds N] [--fps N]

Frames are 640 x 480 grey, a code drawn by scenetool laid on a desk, moved a little every
frame (so that each is searched anew), a new code every two seconds, and a bare desk
between. Printed, as key=value lines:

  frames_sent, frames_in_scene, fps_sent, fps_in_scene   frames that reached the scene
  new_code_ms_median/p99/min/max    from the post of the first frame with a new code to
                                    the scene file holding that code
  host_cpu_percent                  the web front and scenetool (with its decoding
                                    children), of one core
  rss_kb_start/end/max              their memory after the first ten seconds, at the end
"""

import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
W, H, DESK = 640, 480, 0x90
CODES = [("Code128", "BENCH-%02d" % i) if i % 2 == 0 else ("QR", "bench code %d" % i) for i in range(12)]


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, data[m.end():m.end() + w * h]


def label(tool, folder, symbology, data):
    path = os.path.join(folder, "drawn.pgm")
    subprocess.run([tool, "draw", path, symbology, data], check=True, capture_output=True)
    w, px = read_pgm(path)
    rows = [px[y * w:(y + 1) * w] for y in range(len(px) // w)]
    ys = [y for y, r in enumerate(rows) if r.count(DESK) != w]
    xs = [x for x in range(w) if any(rows[y][x] != DESK for y in ys[::4])]
    # Half size, so that it can move about the frame.
    return [r[xs[0]:xs[-1] + 1:2] for r in rows[ys[0]:ys[-1] + 1:2]]


def frame(rows, dx):
    px = bytearray([DESK]) * (W * H)
    if rows:
        x0, y0 = W // 2 - len(rows[0]) // 2 + dx, H // 2 - len(rows) // 2
        for i, r in enumerate(rows):
            at = (y0 + i) * W + x0
            px[at:at + len(r)] = r
    return bytes(px)


def cpu_and_rss(pids):
    """Their CPU seconds so far (children reaped included) and resident memory in kB."""
    ticks, rss = 0, 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += sum(int(v) for v in fields[11:15])
            with open("/proc/%d/status" % pid) as f:
                rss += int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        except (OSError, AttributeError):
            pass
    return ticks / os.sysconf("SC_CLK_TCK"), rss


def children(pid):
    found = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenetool", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--fps", type=int, default=15)
    args = parser.parse_args()
    work = tempfile.TemporaryDirectory(prefix="bench-camera-")
    terminal = os.path.join(work.name, "terminal")
    scene = os.path.join(terminal, "drive_c", "Simulator", "scene.txt")
    os.makedirs(os.path.dirname(scene))
    labels = [label(args.scenetool, work.name, *c) for c in CODES]

    token = os.urandom(18).hex()
    port_file = os.path.join(work.name, "port")
    front = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "webfront.py"), "--port", "0", "--vnc",
                              os.path.join(work.name, "no-vnc"), "--terminal", terminal, "--scenetool", args.scenetool,
                              "--port-file", port_file], env=dict(os.environ, TERMSIM_PLAY_TOKEN=token),
                             stdin=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 20
        while not os.path.exists(port_file) and time.monotonic() < end and front.poll() is None:
            time.sleep(0.02)
        if not os.path.exists(port_file):
            sys.exit("bench-camera: the web front did not start")
        port = int(open(port_file).read())

        def ask(method, path, body=b"", cookie=None):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.request(method, path, body, {"Cookie": cookie} if cookie else {})
            r = c.getresponse()
            data = r.read()
            c.close()
            return r, data
        cookie = ask("GET", "/?token=" + token)[0].getheader("Set-Cookie").split(";")[0]
        ask("POST", "/api/camera/on", cookie=cookie)

        # The watcher: when the scene file first holds the awaited code.
        awaited = {"data": None, "since": 0.0}
        latencies = []
        stop = threading.Event()

        def watch():
            last = None
            while not stop.is_set():
                try:
                    st = os.stat(scene)
                    stamp = (st.st_mtime_ns, st.st_ino)
                    if stamp != last:
                        last = stamp
                        with open(scene, encoding="utf-8") as f:
                            text = f.read()
                        want = awaited["data"]
                        if want and ("\t" + want + "\n") in text:
                            latencies.append((time.monotonic() - awaited["since"]) * 1000)
                            awaited["data"] = None
                except OSError:
                    pass
                time.sleep(0.001)
        threading.Thread(target=watch, daemon=True).start()

        period = 1.0 / args.fps
        start = time.monotonic()
        sent, samples, k = 0, [], -1
        cpu0, _ = cpu_and_rss([front.pid] + children(front.pid))
        next_sample = start + 10
        while time.monotonic() - start < args.seconds:
            t = time.monotonic() - start
            phase = int(t / 2)
            bare = phase % 3 == 2          # every third phase a bare desk
            code = None if bare else phase % len(labels)
            body = frame(labels[code] if code is not None else None, int(40 * ((sent % 30) / 15 - 1)))
            if code is not None and code != k:
                awaited["data"], awaited["since"] = CODES[code][1], time.monotonic()
            k = code if code is not None else -1
            ask("POST", "/api/camera/frame", body, cookie)
            sent += 1
            if time.monotonic() >= next_sample:
                samples.append(cpu_and_rss([front.pid] + children(front.pid))[1])
                next_sample += 10
            delay = start + sent * period - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        wall = time.monotonic() - start
        cpu1, rss = cpu_and_rss([front.pid] + children(front.pid))
        done = json.loads(ask("GET", "/api/camera", cookie=cookie)[1])["frames"]
        stop.set()
        samples.append(rss)
        # In the benchmarks' one format: a name, then key=value figures.
        print("camera frames_sent=%d frames_in_scene=%d fps_sent=%.1f fps_in_scene=%.1f"
              % (sent, done, sent / wall, done / wall))
        if latencies:
            print("camera new_code_ms_median=%.0f new_code_ms_min=%.0f new_code_ms_max=%.0f new_code_ms_p99=%.0f"
                  " new_codes=%d" % (statistics.median(latencies), min(latencies), max(latencies),
                                     percentile(latencies, 99), len(latencies)))
        print("camera host_cpu_percent=%.0f rss_kb_start=%d rss_kb_end=%d rss_kb_max=%d"
              % ((cpu1 - cpu0) / wall * 100, samples[0], samples[-1], max(samples)))
        ask("POST", "/api/camera/off", cookie=cookie)
        if os.path.exists(scene):
            sys.exit("bench-camera: the scene was not put back when the camera went off")
    finally:
        front.terminate()
        front.wait(30)
        work.cleanup()


if __name__ == "__main__":
    main()
