#!/usr/bin/python3
"""Several kvrservers behind HAProxy (./terminal kvrserver --instances 3): one instance is
killed (SIGKILL) while terminals download through the balancer. The terminals it was
serving see their transfer cut short (the installer's receive error, 0x1104, "It is a
connection error. Does it retry ?"); their retry succeeds through the others; every file a
terminal ends with is byte for byte the root's; once HAProxy has the instance down it
gives it no connection; Ctrl+C or SIGTERM stops all the processes and leaves nothing.

Environment: TERMSIM_ROOT (the source tree), TERMSIM_BUILD (the build tree, host part
built). Loopback only; every wait has a time-out.
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "workbench"))
from hostwait import wait_for  # noqa: E402

ROOT = os.environ["TERMSIM_ROOT"]
BUILD = os.environ["TERMSIM_BUILD"]

# The wire format (platform/kvrwire/KVRWire.h): little-endian words.
KVR_CMD = 27
STS_FIRST, STS_LAST = 0x1000, 0x8000
MAGIC, FLG_REPLY = 0xCA01, 0x1000
REQ_SETUP, REQ_CAB = 2, 1
FILES = {REQ_SETUP: "Setup.exe", REQ_CAB: "KVRTools.CAB"}


def request(device, req_id):
    dev = device.encode().ljust(40, b"\0")
    return (struct.pack("<HHH", 56, KVR_CMD, STS_FIRST | STS_LAST) + struct.pack("<HHHI", MAGIC, 0, 0, 46)
            + dev + struct.pack("<IH", 7700, req_id))


def result_message(rlst):
    return struct.pack("<HHH", 10, KVR_CMD, STS_FIRST | STS_LAST) + struct.pack("<HHHI", MAGIC, FLG_REPLY, rlst, 0)


class ReceiveError(Exception):
    """The connection ended or failed before the reply was whole: what the installer
    reports as its receive error."""


def read_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        try:
            chunk = sock.recv(n - len(data))
        except OSError as e:
            raise ReceiveError(f"receive failed: {e}") from e
        if not chunk:
            raise ReceiveError(f"connection closed after {len(data)} of {n} bytes")
        data += chunk
    return bytes(data)


def fetch(port, device, req_id):
    """One file as the installer fetches it: request, blocks, result message."""
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        s.sendall(request(device, req_id))
        data, size, first = bytearray(), None, True
        while True:
            length, cmd, sts = struct.unpack("<HHH", read_exact(s, 6))
            payload = read_exact(s, length)
            if cmd != KVR_CMD or first != bool(sts & STS_FIRST):
                raise AssertionError(f"{device}: bad block header {length} {cmd} {sts:#x}")
            if first:
                magic, flg, rlst, size = struct.unpack("<HHHI", payload[:10])
                if magic != MAGIC or flg != FLG_REPLY or rlst != 0:
                    raise AssertionError(f"{device}: refused, rlst {rlst}")
                payload, first = payload[10:], False
            data += payload
            if len(data) > size:
                raise AssertionError(f"{device}: more bytes than announced")
            if sts & STS_LAST:
                break
        if len(data) != size:
            raise ReceiveError(f"{len(data)} of {size} bytes")
        s.sendall(result_message(0))
        return bytes(data)


class Terminal(threading.Thread):
    """Downloads both files; after a receive error it runs the whole download again, as
    the installer's OK on its connection-error box does."""

    def __init__(self, port, device, tries=5):
        super().__init__(daemon=True)
        self.port, self.device, self.tries = port, device, tries
        self.errors, self.files, self.other = [], None, None

    def run(self):
        for _ in range(self.tries):
            try:
                self.files = {req: fetch(self.port, self.device, req) for req in (REQ_SETUP, REQ_CAB)}
                return
            except ReceiveError as e:
                self.errors.append(str(e))
            except Exception as e:  # anything else is a fault of its own, not retried
                self.other = repr(e)
                return



def read(path):
    with open(path) as f:
        return f.read()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class FailoverTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("haproxy"):
            self.fail("haproxy is not installed: ./terminal setup installs it (Debian package haproxy)")
        self.dir = tempfile.mkdtemp(prefix="kvrfailover.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.root)
        self.expected = {}
        for req, name, size in ((REQ_SETUP, "Setup.exe", 1536 * 1024 + 7), (REQ_CAB, "KVRTools.CAB", 768 * 1024)):
            self.expected[req] = os.urandom(size)
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(self.expected[req])
        self.port_file = os.path.join(self.dir, "port")
        self.out = open(os.path.join(self.dir, "out"), "w+")
        self.err = open(os.path.join(self.dir, "err"), "w+")
        # Small, slowed blocks: a transfer lasts about a second, so the kill finds some
        # under way.
        self.cmd = subprocess.Popen(
            [os.path.join(ROOT, "terminal"), "kvrserver", "--instances", "3", "--root", self.root,
             "--port-file", self.port_file, "--block", "8192", "--fault", "slow=4"],
            stdout=self.out, stderr=self.err, stdin=subprocess.DEVNULL, start_new_session=True,
            env=dict(os.environ, TERMSIM_BUILD=BUILD))
        self.addCleanup(self.stop_command)
        ready = wait_for(lambda: self.cmd.poll() is not None or "stats socket" in self.text(self.err), 120)
        self.assertTrue(ready and self.cmd.poll() is None, "the fleet did not start:\n" + self.text(self.err))
        err = self.text(self.err)
        self.port = int(read(self.port_file))
        self.haproxy = int(re.search(r"behind HAProxy on 127\.0\.0\.1:\d+ \(pid (\d+)\)", err).group(1))
        self.instances = {m.group(1): (int(m.group(2)), int(m.group(3)), m.group(4)) for m in re.finditer(
            r"instance (k\d) on 127\.0\.0\.1:(\d+) \(pid (\d+)\), log (\S+)", err)}
        self.assertEqual(sorted(self.instances), ["k1", "k2", "k3"])
        self.socket = re.search(r"stats socket (\S+)", err).group(1)
        self.work = os.path.dirname(self.socket)

    def stop_command(self):
        if self.cmd.poll() is None:
            os.killpg(self.cmd.pid, signal.SIGKILL)
            self.cmd.wait(10)
        self.out.close()
        self.err.close()

    @staticmethod
    def text(f):
        f.flush()
        return read(f.name)

    def stat(self):
        """HAProxy's servers of the backend: name -> row of `show stat`."""
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(self.socket)
            s.sendall(b"show stat\n")
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        lines = data.decode().splitlines()
        head = lines[0].lstrip("# ").split(",")
        rows = [dict(zip(head, line.split(","))) for line in lines[1:] if line]
        return {r["svname"]: r for r in rows if r["pxname"] == "kvrservers" and r["svname"].startswith("k")}

    def check_whole(self, terminals):
        for t in terminals:
            self.assertIsNone(t.other, f"{t.device}: {t.other}")
            self.assertIsNotNone(t.files, f"{t.device} never got its files: {t.errors}")
            for req, data in t.files.items():
                self.assertTrue(data == self.expected[req], f"{t.device}: {FILES[req]} is not the root's")

    def test_killed_instance_is_taken_out_and_its_terminals_retry(self):
        stat = wait_for(lambda: all(r["status"] == "UP" for r in self.stat().values()) and self.stat(), 10)
        self.assertTrue(stat, "not all instances are up")
        first = [Terminal(self.port, f"FO{i:03d}") for i in range(24)]
        for t in first:
            t.start()
        # Killed while it has transfers open.
        self.assertTrue(wait_for(lambda: int(self.stat()["k2"]["scur"]) >= 2, 20), "k2 got no transfer")
        killed_at = time.monotonic()
        os.kill(self.instances["k2"][1], signal.SIGKILL)
        down = wait_for(lambda: self.stat()["k2"]["status"].startswith("DOWN") and self.stat()["k2"], 5, 0.02)
        self.assertTrue(down, "HAProxy still has k2 up 5 s after it was killed")
        down_after = time.monotonic() - killed_at
        given = int(down["stot"])
        for t in first:
            t.join(90)
        self.assertFalse(any(t.is_alive() for t in first), "terminals still downloading after 90 s")
        self.check_whole(first)
        cut = [t for t in first if t.errors]
        self.assertTrue(cut, "no terminal saw its transfer cut by the kill")
        self.assertTrue(len(cut) < len(first), "every terminal was cut: the others did not serve")
        for t in cut:
            self.assertTrue(all(re.match(r"(connection closed after|receive failed)", e) for e in t.errors),
                            f"{t.device}: {t.errors}")

        # A second wave once k2 is down: nobody is cut, and k2 is given no connection.
        second = [Terminal(self.port, f"FT{i:03d}", tries=1) for i in range(12)]
        for t in second:
            t.start()
        for t in second:
            t.join(60)
        self.check_whole(second)
        self.assertEqual([t.device for t in second if t.errors], [])
        after = self.stat()
        self.assertTrue(after["k2"]["status"].startswith("DOWN"))
        self.assertEqual(int(after["k2"]["stot"]), given, "HAProxy sent connections to k2 after it was down")

        # The instances' logs: every cut terminal's retry was served whole by k1 or k3.
        logs = {k: read(v[2]) for k, v in self.instances.items()}
        for t in cut:
            served = sum(len(re.findall(rf'device="{t.device}" .* result=ok', logs[k])) for k in ("k1", "k3"))
            self.assertGreaterEqual(served, 2, f"{t.device}'s retry is not in k1's or k3's log")
        self.assertRegex(self.text(self.out), r"Server kvrservers/k2 is DOWN")
        print(f"k2 down {down_after:.2f} s after the kill; {len(cut)} of {len(first)} terminals retried",
              file=sys.stderr)

        # SIGTERM (as Ctrl+C) stops HAProxy and the other instances and removes the folder.
        self.cmd.send_signal(signal.SIGTERM)
        self.assertIsNotNone(wait_for(lambda: self.cmd.poll() is not None, 15), "the command did not stop")
        pids = [self.haproxy] + [v[1] for v in self.instances.values()]
        self.assertEqual([p for p in pids if alive(p)], [])
        self.assertFalse(os.path.exists(self.work), "the temporary folder was left")

    def test_health_check_alone_notices_a_dead_instance(self):
        # No traffic: only the checks (a second apart, 250 ms after a failed one, two
        # failed in a row) can see it; 3 s leaves room for a loaded machine.
        self.assertTrue(wait_for(lambda: self.stat()["k3"]["status"] == "UP", 10))
        killed_at = time.monotonic()
        os.kill(self.instances["k3"][1], signal.SIGKILL)
        self.assertTrue(wait_for(lambda: self.stat()["k3"]["status"].startswith("DOWN"), 3, 0.02),
                        "the health check did not take k3 out within 3 s")
        print(f"k3 down {time.monotonic() - killed_at:.2f} s after the kill (checks only)", file=sys.stderr)
        t = Terminal(self.port, "FH001", tries=1)
        t.start()
        t.join(30)
        self.check_whole([t])
        self.assertEqual(t.errors, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
