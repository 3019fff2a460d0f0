#!/usr/bin/env python3
"""voice_host_run with the query and the control plug-in stays flat in memory over a long run.

A query client and a pipe controller, both well behaved (each reads its answers before it sends
more), send 200,000 request lines that call the host; the resident size of voice_host_run after
the run may exceed the one after a warm-up by no more than 5 MB. A run that kept a record of every
host call grows by 120-560 bytes a line, 24-112 MB here.

The query plug-in listens on the fixed port 25639, so the run takes a network namespace of its own
(root; exit code 77 = skipped otherwise). HOME is a fresh folder, which gives the pipe its own name.

usage: run_memory_test.py VOICE_HOST_RUN QUERY_PLUGIN CONTROL_PLUGIN
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

NETNS_MARK = "RUN_MEMORY_TEST_NETNS"
QUERY_PORT = 25639
WAIT = 30  # seconds, for every single wait
WARM_UP_LINES = 20000
MEASURED_LINES = 200000
BATCH = 500
GROWTH_LIMIT_KB = 5 * 1024


class Failure(Exception):
    pass


def enter_namespace():
    if os.environ.get(NETNS_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=WAIT)
        return
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        print("SKIP: the fixed query port needs a network namespace of its own (root, unshare, ip)")
        sys.exit(77)
    env = dict(os.environ)
    env[NETNS_MARK] = "1"
    os.execvpe("unshare", ["unshare", "--net", "--", sys.executable] + sys.argv, env)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failure("no VmRSS for %d" % pid)


def wait_for(what, predicate):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)  # polling pace of a bounded wait
    raise Failure("no %s within %d s" % (what, WAIT))


class LineClient:
    """A stream that sends request lines and reads until each has its answer."""

    def __init__(self, sock, answer_end):
        self.sock = sock
        self.sock.settimeout(WAIT)
        self.answer_end = answer_end
        self.buffer = b""

    def recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Failure("connection closed; last bytes: %r" % self.buffer[-200:])
        return chunk

    def read_until(self, marker):
        while marker not in self.buffer:
            self.buffer += self.recv()
        head, _, self.buffer = self.buffer.partition(marker)
        return head + marker

    def run(self, line, count):
        payload = line * BATCH
        done = 0
        while done < count:
            n = min(BATCH, count - done)
            self.sock.sendall(payload[: len(line) * n])
            seen = 0
            while seen < n:
                self.buffer += self.recv()
                seen += self.buffer.count(self.answer_end)
                self.buffer = self.buffer[self.buffer.rfind(self.answer_end) + len(self.answer_end):] \
                    if self.answer_end in self.buffer else self.buffer
            if seen != n:
                raise Failure("%d answers to %d lines" % (seen, n))
            done += n


class PipeScrambler:
    """The pipe's keystream. Its byte count is not reloaded after a word is drawn, so only the first
    four bytes of a direction change; every later byte passes as it is."""

    def __init__(self, number):
        z = 36969 * (0x3A5C96E1 & 0xFFFF) + (0x3A5C96E1 >> 16)
        w = 18000 * (number & 0xFFFF) + (number >> 16)
        self.word = ((z << 16) + (w & 0xFFFF)) & 0xFFFFFFFF
        self.left = 4

    def apply(self, data):
        out = bytearray(data)
        i = 0
        while self.left and i < len(out):
            out[i] ^= self.word & 0xFF
            self.word >>= 8
            self.left -= 1
            i += 1
        return bytes(out)


class ScrambledSocket:
    def __init__(self, sock, number):
        self.sock = sock
        self.out = PipeScrambler(number)
        self.into = PipeScrambler(number)

    def settimeout(self, t):
        self.sock.settimeout(t)

    def sendall(self, data):
        self.sock.sendall(self.out.apply(data))

    def recv(self, n):
        return self.into.apply(self.sock.recv(n))


def main():
    enter_namespace()
    run, query_plugin, control_plugin = sys.argv[1:4]
    home = tempfile.mkdtemp(prefix="run_memory_test.")
    env = dict(os.environ, HOME=home)
    env.pop(NETNS_MARK, None)
    out_path = os.path.join(home, "stdout")
    proc = None
    try:
        with open(out_path, "wb") as out:
            proc = subprocess.Popen([run, query_plugin, control_plugin], stdout=out, stderr=subprocess.STDOUT, env=env)

        def output():
            with open(out_path, "rb") as f:
                return f.read().decode("utf-8", "replace")

        def running():
            if proc.poll() is not None:
                raise Failure("voice_host_run ended early:\n" + output())
            return "voice_host_run: running" in output()

        wait_for("start of voice_host_run", running)
        config = output().split("config folder ", 1)[1].split(", plug-in folder", 1)[0]
        with open(os.path.join(config, "telquery.ini")) as ini:
            key = [l.strip().split("=", 1)[1] for l in ini if l.startswith("api_key=")][0]

        query = LineClient(socket.create_connection(("127.0.0.1", QUERY_PORT), timeout=WAIT), b"error id=")
        query.read_until(b"selected schandlerid=1\n\r")
        query.sock.sendall(b"auth apikey=" + key.encode() + b"\n")
        if not query.read_until(b"\n\r").startswith(b"error id=0 "):
            raise Failure("auth refused")

        pipe_dir = os.path.join(home, ".voxmere3capi")
        name = wait_for("pipe socket", lambda: [n for n in os.listdir(pipe_dir) if not n.endswith(".lock")]
                        if os.path.isdir(pipe_dir) else None)[0]
        raw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        raw.settimeout(WAIT)
        raw.connect(os.path.join(pipe_dir, name))
        raw.sendall(struct.pack("<I", 7))
        pipe = LineClient(ScrambledSocket(raw, 7), b"\r\n")
        pipe.sock.sendall(b"getClientVersion returnCode=m\n")
        first = pipe.read_until(b"\r\n")
        if not first.startswith(b"error id=0 msg=ok returnCode=m|result="):
            raise Failure("unexpected pipe answer %r" % first)

        def load(lines):
            query.run(b"whoami\n", lines // 2)
            pipe.run(b"getClientVersion returnCode=m\n", lines - lines // 2)

        load(WARM_UP_LINES)
        before = rss_kb(proc.pid)
        load(MEASURED_LINES)
        after = rss_kb(proc.pid)
        print("voice_host_run RSS: %d kB after the warm-up, %d kB after %d more lines (growth %d kB, limit %d kB)"
              % (before, after, MEASURED_LINES, after - before, GROWTH_LIMIT_KB))
        if after - before >= GROWTH_LIMIT_KB:
            raise Failure("voice_host_run grew by %d kB" % (after - before))

        query.sock.close()
        raw.close()
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("voice_host_run did not stop within %d s after SIGTERM" % WAIT)
        if status != 0 or "voice_host_run: stopped cleanly" not in output():
            raise Failure("voice_host_run ended with %d:\n%s" % (status, output()[-3000:]))
        print("run memory test passed")
        return 0
    except (Failure, OSError) as error:
        print("FAIL: %s" % error)
        return 1
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
