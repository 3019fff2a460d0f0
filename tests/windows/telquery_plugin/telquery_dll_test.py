#!/usr/bin/env python3
"""telquery_plugin.dll under Wine, loaded by the stand-in voice client, with a Linux-side TCP
client on its query port.

The plug-in listens on the fixed port 25639, so the whole run takes a network namespace of its
own (root; exit code 77 = skipped otherwise), and Wine a private prefix with its own wineserver.

  1. First start in an empty configuration folder: telquery.ini is created in the general section
     with both switches off and a fresh key; the client reads the greeting, authenticates with
     that key, registers, gets a notification and quits.
  2. Restart: the key in the file stays; the old key authenticates, a wrong one is refused.
  3. A file in the form the Qt build writes (a quoted key, logging on) is read as the Qt build
     reads it.
"""
import argparse
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

WAIT = 60.0  # seconds any single awaited condition may take
# The plug-in's start comes after a Wine server of its own has started with its services: with every
# Windows suite at once on a busy machine, that took minutes.
START_WAIT = 240.0
PORT = 25639
NETNS_MARK = "TELQUERY_DLL_TEST_IN_NETNS"
GREETING = (b"VXM Client\n\r"
            b"Welcome to the Voxmere 3 Telquery interface, type \"help\" for a list of commands and "
            b"\"help <command>\" for information on a specific command.\n\r"
            b"Use the \"auth\" command to authenticate yourself. See \"help auth\" for details.\n\r")
KEY_FORM = re.compile(r"^[0-9A-Z]{4}(-[0-9A-Z]{4}){5}$")


class Failure(Exception):
    pass


def expect(ok, what):
    if not ok:
        raise Failure(what)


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


class Host:
    """The Windows program holding the plug-in; its output is collected line by line."""

    def __init__(self, args, config_dir, log_dir, name):
        folder = "Z:" + config_dir.replace("/", "\\") + "\\"
        self.name = name
        self.stderr = open(os.path.join(log_dir, name + ".stderr"), "wb")
        self.proc = subprocess.Popen([args.wine_run, "--own-prefix", args.host, folder],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        self.output = b""

    def lines(self):
        return [l.rstrip(b"\r").decode("utf-8", "replace") for l in self.output.split(b"\n")]

    def await_line(self, test, what, wait=WAIT):
        deadline = time.monotonic() + wait
        while not any(test(l) for l in self.lines()):
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("%s: no %s within %.0f s; output: %r" % (self.name, what, wait, self.lines()))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise Failure("%s ended before %s; output: %r" % (self.name, what, self.lines()))
                self.output += chunk

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def stop(self):
        """Shuts the plug-in down; the program's own checks must all have passed."""
        self.send("stop")
        self.await_line(lambda l: re.match(r"^\d+ passed, \d+ failed$", l), "closing report")
        try:
            code = self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure("%s still running %.0f s after its report" % (self.name, WAIT))
        self.output += self.proc.stdout.read()
        failed = [l for l in self.lines() if l.startswith("FAILED")]
        expect(code == 0 and not failed, "%s: exit code %s, %s" % (self.name, code, failed or self.lines()))

    def kill(self):
        # SIGTERM first: wine-run then ends what it started and removes its private prefix.
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()


class Client:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=WAIT)
        self.buffer = b""

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Failure("connection closed; unread: %r" % self.buffer)
        self.buffer += chunk

    def read(self, count):
        while len(self.buffer) < count:
            self.fill()
        out, self.buffer = self.buffer[:count], self.buffer[count:]
        return out

    def line(self):
        """One line without its LF CR."""
        while b"\n\r" not in self.buffer:
            self.fill()
        out, _, self.buffer = self.buffer.partition(b"\n\r")
        return out.decode("utf-8", "replace")

    def rest(self):
        """Everything up to the close."""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                out, self.buffer = self.buffer, b""
                return out
            self.buffer += chunk

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self.line()

    def close(self):
        self.sock.close()


def greeted_client():
    client = Client()
    expect(client.read(len(GREETING)) == GREETING, "greeting")
    selected = client.line()
    expect(selected == "selected schandlerid=1", "selected line: %r" % selected)
    return client


def read_ini(path):
    """{section: {key: raw value}} of an INI file."""
    sections = {}
    current = sections.setdefault(None, {})
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
                continue
            key, _, value = line.partition("=")
            current[key.strip()] = value.strip()
    return sections


def first_start(args, config, logs):
    host = Host(args, config, logs, "first_start")
    try:
        host.await_line(lambda l: l == "running", "running line", START_WAIT)
        expect("init 0" in host.lines(), "init result: %r" % host.lines())
        ini = os.path.join(config, "telquery.ini")
        expect(os.path.exists(ini), "telquery.ini created at the first start")
        general = read_ini(ini).get("General", {})
        expect(general.get("open_remote") == "false", "open_remote false: %r" % general)
        expect(general.get("logging_enabled") == "false", "logging_enabled false: %r" % general)
        key = general.get("api_key", "")
        expect(KEY_FORM.match(key), "fresh key of the generated form: %r" % key)

        client = greeted_client()
        gated = client.command("clientnotifyregister schandlerid=0 event=any")
        expect(gated.startswith("error id=1796 "), "register before auth refused: %r" % gated)
        authed = client.command("auth apikey=" + key)
        expect(authed == "error id=0 msg=ok", "auth with the key from the file: %r" % authed)
        registered = client.command("clientnotifyregister schandlerid=0 event=any")
        expect(registered == "error id=0 msg=ok", "register: %r" % registered)
        host.send("notify")
        note = client.line()
        expect(note == "notifytalkstatuschange schandlerid=1 status=1 isreceivedwhisper=0 clid=2",
               "notification: %r" % note)
        client.sock.sendall(b"quit\n")
        last = client.rest()
        expect(last == b"error id=0 msg=ok", "quit line without line end: %r" % last)
        client.close()
        host.stop()
        expect(not any("received:" in l for l in host.lines()), "no received lines logged while logging is off")
        return key
    finally:
        host.kill()


def restart(args, config, logs, key):
    host = Host(args, config, logs, "restart")
    try:
        host.await_line(lambda l: l == "running", "running line", START_WAIT)
        expect("init 0" in host.lines(), "init result: %r" % host.lines())
        general = read_ini(os.path.join(config, "telquery.ini")).get("General", {})
        expect(general.get("api_key") == key, "key kept across the restart: %r" % general)
        client = greeted_client()
        wrong = client.command("auth apikey=" + key.replace(key[0], "0" if key[0] != "0" else "1", 1))
        expect(wrong.startswith("error id=1538 "), "a wrong key refused: %r" % wrong)
        authed = client.command("auth apikey=" + key)
        expect(authed == "error id=0 msg=ok", "auth with the kept key: %r" % authed)
        client.close()
        host.stop()
    finally:
        host.kill()


def file_of_the_qt_build(args, config, logs):
    """A key Qt must quote (";" and ","), logging on, a group of another program kept."""
    text = ("[General]\n"
            "api_key=\"own key;with,marks\"\n"
            "logging_enabled=true\n"
            "open_remote=false\n"
            "\n"
            "[Other]\n"
            "kept=1\n")
    ini = os.path.join(config, "telquery.ini")
    with open(ini, "w") as f:
        f.write(text)
    host = Host(args, config, logs, "qt_file")
    try:
        host.await_line(lambda l: l == "running", "running line", START_WAIT)
        expect("init 0" in host.lines(), "init result: %r" % host.lines())
        client = greeted_client()
        # In a request line a blank is written \s.
        authed = client.command("auth apikey=own\\skey;with,marks")
        expect(authed == "error id=0 msg=ok", "auth with the quoted key: %r" % authed)
        host.await_line(lambda l: l == "Query(4): received: auth apikey=********",
                        "received line logged with the key masked")
        client.close()
        host.stop()
        with open(ini) as f:
            expect(f.read() == text, "a file with a key is left as it is")
    finally:
        host.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--wine-run", required=True)
    args = parser.parse_args()
    enter_namespace()
    base = tempfile.mkdtemp(prefix="telquery_dll_test_")
    config = os.path.join(base, "config")
    os.makedirs(config)
    try:
        key = first_start(args, config, base)
        restart(args, config, base, key)
        file_of_the_qt_build(args, config, base)
    except (Failure, OSError) as e:
        print("FAIL: %s (files kept in %s)" % (e, base))
        return 1
    shutil.rmtree(base, ignore_errors=True)
    print("PASS telquery_plugin.dll under Wine")
    return 0


if __name__ == "__main__":
    sys.exit(main())
