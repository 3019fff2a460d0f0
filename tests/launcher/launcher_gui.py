#!/usr/bin/env python3
"""Drives the launcher in a real window on a private Xvfb display.

Keys go in through xdotool (XTest). The preloaded trace library records every text the
launcher hands to system() without running it, and every key read, so each step waits for
the launcher to have looked at the key it was sent before the key is released.

  launcher_gui.py --list                     names of the scenarios, one a line
  launcher_gui.py --scenario NAME --launcher EXE --trace-lib SO --artifacts DIR
"""
import argparse
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

WAIT = 30.0  # seconds any single awaited condition may take on a loaded machine

JOIN = b"start kv5cmd.exe -join -fraglimit10 -notdm -nomodem -notdmforts"


class Failure(Exception):
    pass


# ---------------------------------------------------------------- images

# Each picture gets its own colour, so a screenshot shows where it went.
COLOURS = {
    "KV5.bmp": (40, 60, 160),
    "join.bmp": (0, 170, 0),
    "host.bmp": (0, 120, 200),
    "sair.bmp": (200, 200, 0),
    "menudir.bmp": (255, 128, 0),
    "menuesc.bmp": (255, 0, 255),
    "regpic.bmp": (120, 60, 20),
    "tdmpic.bmp": (20, 120, 120),
    "tdmfortspic.bmp": (120, 20, 120),
    "playnumpic.bmp": (60, 100, 60),
    "fraglimitpic.bmp": (100, 60, 100),
}
SIZES = {
    "KV5.bmp": (522, 300), "join.bmp": (157, 33), "host.bmp": (164, 34), "sair.bmp": (135, 21),
    "menudir.bmp": (38, 44), "menuesc.bmp": (39, 43), "regpic.bmp": (157, 33),
    "tdmpic.bmp": (164, 34), "tdmfortspic.bmp": (164, 34), "playnumpic.bmp": (167, 180),
    "fraglimitpic.bmp": (167, 180),
}


def write_bmp(path, width, height, pixel):
    """24-bit bottom-up BMP; pixel(x, y) gives (r, g, b) with y counted from the top."""
    row_size = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(row_size - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def bmp_header(width, height, bits=24, compression=0, colours=0, offset=54, size=0):
    header = struct.pack("<2sIHHI", b"BM", offset + size, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, size, 2835, 2835,
                       colours, 0)
    return header + info


# Pictures no loader can make sense of; each must be skipped without harm.
BROKEN = {
    "KV5.bmp": b"",
    "join.bmp": bmp_header(157, 33)[:20],
    "host.bmp": bmp_header(60000, 60000),
    "sair.bmp": b"not a picture\n",
    "menuesc.bmp": bmp_header(39, 43, bits=7),
    "regpic.bmp": bmp_header(157, 33, offset=1 << 20),
    "tdmpic.bmp": bmp_header(164, 34) + bytes(100),
    "tdmfortspic.bmp": bmp_header(-164, -34) + bytes(200),
    "playnumpic.bmp": bmp_header(167, 180, compression=1) + b"\xff" * 64,
    "fraglimitpic.bmp": bmp_header(167, 180, bits=8, colours=0xFFFFFFFF) + bytes(64),
}


def make_broken_images(folder):
    os.makedirs(folder)
    os.makedirs(os.path.join(folder, "menudir.bmp"))  # a folder where a file should be
    for name, data in BROKEN.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def make_images(folder):
    os.makedirs(folder)
    for name, (w, h) in SIZES.items():
        colour = COLOURS[name]
        if name == "menudir.bmp":  # a triangle pointing right
            def pixel(x, y, w=w, h=h, c=colour):
                return c if x <= w * (1 - abs(y - h / 2) / (h / 2)) else (0, 0, 0)
        elif name == "menuesc.bmp":  # a triangle pointing left
            def pixel(x, y, w=w, h=h, c=colour):
                return c if w - 1 - x <= w * (1 - abs(y - h / 2) / (h / 2)) else (0, 0, 0)
        else:  # a plain panel with a light frame
            def pixel(x, y, w=w, h=h, c=colour):
                return (230, 230, 230) if x in (0, w - 1) or y in (0, h - 1) else c
        write_bmp(os.path.join(folder, name), w, h, pixel)


# ---------------------------------------------------------------- screenshots

class Shot:
    """One look at the window, or at the part of it from (left, top) on (see XLink.pixels);
    pixels are named in window coordinates."""

    def __init__(self, name, width, height, row_length, pixels, left=0, top=0):
        self.name = name
        self.width, self.height, self.row_length, self.pixels = width, height, row_length, pixels
        self.left, self.top = left, top

    def at(self, x, y):
        x -= self.left
        y -= self.top
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise Failure("%s screen: pixel (%d,%d) lies outside the part looked at"
                          % (self.name, x + self.left, y + self.top))
        i = y * self.row_length + x * 4
        return self.pixels[i + 2], self.pixels[i + 1], self.pixels[i]

    def expect(self, x, y, colour, what):
        if self.at(x, y) != colour:
            raise Failure("%s screen: %s: pixel (%d,%d) is %s, expected %s"
                          % (self.name, what, x, y, self.at(x, y), colour))

    def expect_no(self, colour, x0, y0, x1, y1, what):
        for y in range(y0, y1):
            for x in range(x0, x1):
                if self.at(x, y) == colour:
                    raise Failure("%s screen: %s: pixel (%d,%d) is still %s"
                                  % (self.name, what, x, y, colour))

    def expect_some(self, colour, x0, y0, x1, y1, what):
        for y in range(y0, y1):
            for x in range(x0, x1):
                if self.at(x, y) == colour:
                    return
        raise Failure("%s screen: %s: no pixel of %s in (%d,%d)-(%d,%d)"
                      % (self.name, what, colour, x0, y0, x1, y1))


RED = (255, 0, 0)
WHITE = (255, 255, 255)


def check_field_one_char(s):
    """The entry field at (95,480) shows one typed char and the cursor behind it."""
    s.expect_some(WHITE, 95, 490, 103, 498, "typed char")
    s.expect(103, 488, WHITE, "cursor after one char")
    s.expect_some(RED, 20, 490, 84, 498, "OPTION label")


def check_main(s):
    s.expect(260, 170, COLOURS["KV5.bmp"], "title picture")
    s.expect(230, 366, COLOURS["join.bmp"], "Join entry")
    s.expect(240, 417, COLOURS["host.bmp"], "Host entry")
    s.expect(440, 10, COLOURS["sair.bmp"], "exit picture")
    s.expect(345, 372, COLOURS["menudir.bmp"], "right arrow at Join")
    s.expect(155, 371, COLOURS["menuesc.bmp"], "left arrow at Join")
    s.expect_no(COLOURS["menudir.bmp"], 340, 400, 378, 444, "no arrow at Host")
    s.expect_some(RED, 20, 300, 360, 308, "nickname hint")
    s.expect_some(RED, 2, 2, 42, 10, "version")


def check_main_at_host(s):
    s.expect(345, 422, COLOURS["menudir.bmp"], "right arrow at Host")
    s.expect(155, 421, COLOURS["menuesc.bmp"], "left arrow at Host")
    s.expect_no(COLOURS["menudir.bmp"], 340, 350, 378, 394, "right arrow left at Join")
    s.expect_no(COLOURS["menuesc.bmp"], 120, 350, 159, 393, "left arrow left at Join")


def check_host1(s):
    s.expect_no(COLOURS["join.bmp"], 160, 350, 317, 383, "Join entry erased")
    s.expect_no(COLOURS["menudir.bmp"], 340, 400, 378, 444, "arrows erased")
    s.expect(200, 395, COLOURS["regpic.bmp"], "no-teams picture")
    s.expect(250, 435, COLOURS["tdmpic.bmp"], "team picture")
    s.expect(250, 470, COLOURS["tdmfortspic.bmp"], "forts picture")
    for y in (390, 430, 468):
        s.expect_some(RED, 130, y, 162, y + 8, "label at y %d" % y)
    check_field_one_char(s)


def check_host2(s):
    s.expect(250, 390, COLOURS["playnumpic.bmp"], "players picture")
    # Both hints, the longer one 52 chars of 8 pixels, are gone across their whole width.
    s.expect_no(RED, 20, 300, 20 + 52 * 8, 318, "hints cleared")
    s.expect_no(COLOURS["tdmfortspic.bmp"], 169, 458, 333, 492, "forts picture erased")
    s.expect_no(RED, 130, 468, 162, 476, "game-type label 3 cleared")
    for y in (318, 340, 363, 389, 413, 436, 459):
        s.expect_some(RED, 130, y, 162, y + 8, "label at y %d" % y)
    check_field_one_char(s)


def check_host3(s):
    s.expect(250, 390, COLOURS["fraglimitpic.bmp"], "frag-limit picture")
    s.expect_no(RED, 130, 459, 162, 467, "players label 8 cleared")
    for y in (310, 335, 359, 383, 407, 431):
        s.expect_some(RED, 130, y, 162, y + 8, "label at y %d" % y)
    check_field_one_char(s)


# ---------------------------------------------------------------- display and launcher

def find_tool(name):
    path = shutil.which(name)
    if not path:
        raise Failure("%s is not installed (bash scripts/setup)" % name)
    return path


class Display:
    """A private Xvfb; -displayfd lets the server pick a free display number itself."""

    def __init__(self, log_path):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        # 24-bit is the depth Allegro's windowed X11 driver accepts (Xvfb has no 32-bit
        # screens); no auto-repeat, so a held key never types itself again however long it is
        # held; no reset when the launcher, its only client, goes, or the last key's release is
        # refused.
        self.proc = subprocess.Popen(
            [find_tool("Xvfb"), "-displayfd", str(write_end), "-screen", "0", "800x600x24",
             "-nolisten", "tcp", "-noreset", "-r"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            if not ready:
                self.close()
                raise Failure("Xvfb gave no display number within %.0f s" % WAIT)
            chunk = os.read(read_end, 16)
            if not chunk:
                self.close()
                raise Failure("Xvfb ended before it was ready (see %s)" % log_path)
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def parse_trace(data):
    """Records of the trace file: ('E',), ('R', value), ('K',), ('S', bytes)."""
    records = []
    pos = 0
    while pos < len(data):
        kind = data[pos:pos + 1]
        if kind == b"S":
            colon = data.index(b":", pos)
            length = int(data[pos + 1:colon])
            end = colon + 1 + length
            if end >= len(data):
                break  # not written whole yet
            records.append(("S", data[colon + 1:end]))
            pos = end + 1
            continue
        end = data.find(b"\n", pos)
        if end < 0:
            break
        if kind == b"R":
            records.append(("R", int(data[pos + 1:end])))
        else:
            records.append((kind.decode(),))
        pos = end + 1
    return records


class Launcher:
    def __init__(self, args, workdir, display, fail_keyboard=False):
        self.args = args
        self.workdir = workdir
        self.display = display
        self.trace_path = os.path.join(workdir, "..", "trace")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        env["LD_PRELOAD"] = args.trace_lib
        env["LAUNCHER_TRACE"] = self.trace_path
        if fail_keyboard:
            env["LAUNCHER_FAIL_KEYBOARD"] = "1"
        self.env = env
        self.stdout = open(os.path.join(workdir, "..", "stdout"), "wb")
        self.stderr = open(os.path.join(workdir, "..", "stderr"), "wb")
        self.proc = subprocess.Popen([args.launcher], cwd=workdir, env=env,
                                     stdout=self.stdout, stderr=self.stderr)
        self.window = None
        self.xlink = None

    def trace(self):
        try:
            with open(self.trace_path, "rb") as f:
                return parse_trace(f.read())
        except FileNotFoundError:
            return []

    def reads(self):
        return sum(1 for r in self.trace() if r[0] == "R")

    def commands(self):
        return [r[1] for r in self.trace() if r[0] == "S"]

    def await_condition(self, test, what):
        deadline = time.monotonic() + WAIT
        while not test():
            if time.monotonic() > deadline:
                raise Failure("timed out after %.0f s waiting for %s; trace: %s"
                              % (WAIT, what, self.trace()[-12:]))
            time.sleep(0.005)

    def xdotool(self, *words):
        env = dict(os.environ, DISPLAY=self.display)
        try:
            out = subprocess.run([find_tool("xdotool")] + list(words), env=env, timeout=WAIT,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        except subprocess.TimeoutExpired:
            raise Failure("xdotool %s did not finish within %.0f s" % (" ".join(words), WAIT))
        except subprocess.CalledProcessError as e:
            raise Failure("xdotool %s failed: %s" % (" ".join(words), e.stderr.decode()))
        return out.stdout.decode()

    def await_menu(self):
        self.window = self.xdotool("search", "--sync", "--class", "allegro").split()[0]
        self.xdotool("windowfocus", "--sync", self.window)
        # The first key read starts once the main screen is drawn.
        self.await_condition(lambda: any(r[0] == "E" for r in self.trace()) or self.exited(),
                             "the main menu")
        if self.exited():
            raise Failure("launcher ended before its menu, exit code %s" % self.proc.returncode)

    def exited(self):
        return self.proc.poll() is not None

    def dismiss_message(self):
        """Confirms Allegro's message box (xmessage on X11) with Return."""
        box = self.xdotool("search", "--sync", "--onlyvisible", "--class", "Xmessage").split()[0]
        self.xdotool("windowfocus", "--sync", box)
        self.xdotool("key", "Return")

    def await_reads(self, count, what):
        """Until the launcher has read `count` keys and gone on past the last of them."""
        def done():
            records = self.trace()
            seen = 0
            for i, r in enumerate(records):
                if r[0] == "R":
                    seen += 1
                    if seen == count and (i + 1 < len(records) or self.exited()):
                        return True
            return self.exited()
        self.await_condition(done, what)

    def hold(self, keysym):
        """Press, keep it down until the launcher has acted on it, release.

        The launcher looks at a key's state after reading it, so a tap could be released first.
        """
        count = self.reads() + 1
        self.xdotool("keydown", keysym)
        try:
            self.await_reads(count, "the launcher to take %s" % keysym)
        finally:
            self.xdotool("keyup", keysym)

    def hold_until_exit(self, keysym):
        """Press and keep it down until the launcher has ended.

        Esc in the main menu ends each host screen only while it is still down when that
        screen looks, so it may not be released once the first screen has begun.
        """
        self.xdotool("keydown", keysym)
        try:
            self.await_condition(self.exited, "the launcher to end on %s" % keysym)
        finally:
            self.xdotool("keyup", keysym)

    def tap(self, *keysyms):
        # In chunks, well inside Allegro's key buffer.
        for i in range(0, len(keysyms), 16):
            chunk = keysyms[i:i + 16]
            count = self.reads() + len(chunk)
            self.xdotool("key", "--delay", "5", *chunk)
            self.await_reads(count, "the launcher to read %s" % " ".join(chunk))

    def type(self, text):
        # In chunks, well inside Allegro's key buffer.
        for i in range(0, len(text), 16):
            chunk = text[i:i + 16]
            count = self.reads() + len(chunk)
            self.xdotool("type", "--delay", "5", chunk)
            self.await_reads(count, "the launcher to read %r" % chunk)

    def link(self):
        """The test's own connection to the display, made at the first use."""
        if self.xlink is None:
            from xlink import XLink  # loads libX11 and libXtst, which listing the scenarios needs not
            self.xlink = XLink(self.display)
        return self.xlink

    def look(self, name, area=None):
        """What the window shows now, or its part `area` (x0, y0, x1, y1: x1 and y1 just past
        it); None while it cannot be read."""
        if area is None:
            got = self.link().pixels(int(self.window))
            return Shot(name, *got) if got else None
        x0, y0, x1, y1 = area
        got = self.link().pixels(int(self.window), (x0, y0, x1 - x0, y1 - y0))
        return Shot(name, *got, left=x0, top=y0) if got else None

    def await_shown(self, check, what, name="window", area=None):
        """Until the window, or its part `area` (see look), passes `check`; a failure names what
        it lacked at the last look.

        Allegro's drawing reaches the X window a moment after the launcher made it, so the
        window is looked at again until it shows what is expected.
        """
        lacked = ["nothing shown"]

        def shown():
            if self.exited():
                raise Failure("launcher ended (exit code %s) while waiting for %s"
                              % (self.proc.returncode, what))
            shot = self.look(name, area)
            if shot is None:
                return False
            try:
                check(shot)
                return True
            except Failure as e:
                lacked[0] = str(e)
                return False
        try:
            self.await_condition(shown, what)
        except Failure as e:
            raise Failure("%s; last look: %s" % (e, lacked[0]))

    def screenshot(self, name, check):
        """Keeps a PNG of the window once it shows what `check` expects, or of what it showed
        when the wait ran out."""
        png = os.path.join(self.args.artifacts, name + ".png")
        try:
            self.await_shown(check, "the %s screen" % name, name)
        except Failure as e:
            raise Failure("%s (see %s)" % (e, png))
        finally:
            self.keep_png(png)

    def keep_png(self, png):
        """What the window shows, as a PNG (nothing once the window is gone)."""
        xwd = subprocess.run([find_tool("xwd"), "-silent", "-id", self.window],
                             env=dict(os.environ, DISPLAY=self.display), timeout=WAIT,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if xwd.returncode == 0:
            os.makedirs(os.path.dirname(png), exist_ok=True)
            subprocess.run([self.args.convert, "xwd:-", png], input=xwd.stdout, timeout=WAIT, check=True)

    def finish(self):
        try:
            return self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("launcher still running %.0f s after the last key; trace: %s"
                          % (WAIT, self.trace()[-12:]))
        finally:
            self.stdout.close()
            self.stderr.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.xlink:
            self.xlink.close()


# ---------------------------------------------------------------- scenarios

def host(game, players, frag):
    """Steps from the main menu through the three host screens, each confirmed with Enter."""
    steps = [("hold", "Down"), ("hold", "Return")]
    for text in (game, players, frag):
        if text:
            steps.append(("type", text))
        steps.append(("hold", "Return"))
    return steps


# name: (steps, texts handed to system, exit code, options)
SCENARIOS = {
    "join": ([("hold", "Return")], [JOIN], 0, {}),
    "host_team_4_players_frag_100": (
        [("shot", "main", check_main), ("hold", "Down"), ("shot", "main_at_host", check_main_at_host),
         ("hold", "Return"), ("type", "2"), ("shot", "host_game_type", check_host1),
         ("hold", "Return"), ("type", "4"), ("shot", "host_players", check_host2),
         ("hold", "Return"), ("type", "6"), ("shot", "host_frag_limit", check_host3),
         ("hold", "Return")],
        [b"start kv5cmd.exe -4players -host -fraglimit100 -tdm -nomodem -notdmforts "], 0, {}),
    "host_nothing_typed": (
        host("", "", ""), [b"start kv5cmd.exe -host -notdm -nomodem -notdmforts "], 0, {}),
    "host_no_teams_8_players_frag_10": (
        host("1", "8", "1"),
        [b"start kv5cmd.exe -8players -host -fraglimit10 -notdm -nomodem -notdmforts "], 0, {}),
    "host_forts_2_players_frag_50": (
        host("3", "2", "5"),
        [b"start kv5cmd.exe -2players -host -fraglimit50 -notdm -nomodem -tdmforts "], 0, {}),
    # "22" is no game type; its first "2" stays in the field and picks two players.
    "host_22_carries_into_players": (
        host("22", "", "4"),
        [b"start kv5cmd.exe -2players -host -fraglimit30 -notdm -nomodem -notdmforts "], 0, {}),
    # 127 chars fill the field; the 128th and Delete (char 127) are dropped, so 126 Backspaces
    # leave exactly "3".
    "host_field_holds_127_chars": (
        [("hold", "Down"), ("hold", "Return"), ("type", "3" + "x" * 126), ("type", "y"),
         ("tap", "Delete"), ("tap",) + ("BackSpace",) * 126, ("hold", "Return"),
         ("tap", "Delete"), ("type", "2"), ("hold", "Return"), ("type", "1"), ("hold", "Return")],
        [b"start kv5cmd.exe -2players -host -fraglimit10 -notdm -nomodem -tdmforts "], 0, {}),
    "host_backspace_on_empty_field": (
        [("hold", "Down"), ("hold", "Return"), ("tap", "BackSpace", "BackSpace"), ("type", "2"),
         ("hold", "Return"), ("tap", "BackSpace"), ("type", "3"), ("hold", "Return"),
         ("tap", "BackSpace"), ("type", "x"), ("tap", "BackSpace", "BackSpace"), ("type", "2"),
         ("hold", "Return")],
        [b"start kv5cmd.exe -3players -host -fraglimit15 -tdm -nomodem -notdmforts "], 0, {}),
    "esc_in_main_menu": ([("hold_until_exit", "Escape")], [], 0, {}),
    "esc_on_frag_limit_screen": (
        [("hold", "Down"), ("hold", "Return"), ("type", "2"), ("hold", "Return"), ("type", "4"),
         ("hold", "Return"), ("type", "6"), ("hold", "Escape")], [], 0, {}),
    "up_at_join_changes_nothing": ([("hold", "Up"), ("hold", "Return")], [JOIN], 0, {}),
    "down_at_host_changes_nothing": (
        [("hold", "Down"), ("hold", "Down"), ("hold", "Return"), ("hold", "Return"),
         ("hold", "Return"), ("hold", "Return")],
        [b"start kv5cmd.exe -host -notdm -nomodem -notdmforts "], 0, {}),
    "down_at_host_then_up_is_join": (
        [("hold", "Down"), ("hold", "Down"), ("hold", "Up"), ("hold", "Return")], [JOIN], 0, {}),
    "stale_batch_removed_at_start": (
        [("hold_until_exit", "Escape")], [], 0, {"stale_batch": True}),
    "no_images_folder": (
        host("2", "4", "6"),
        [b"start kv5cmd.exe -4players -host -fraglimit100 -tdm -nomodem -notdmforts "], 0,
        {"no_images": True}),
    "unreadable_images": (
        host("2", "4", "6"),
        [b"start kv5cmd.exe -4players -host -fraglimit100 -tdm -nomodem -notdmforts "], 0,
        {"broken_images": True}),
    # Allegro cannot start: its message, exit code -1, nothing started.
    "no_display": ([], [], 255, {"no_display": True}),
    # No keyboard: its message box (confirmed here), exit code -1, nothing started.
    "keyboard_unavailable": ([("dismiss_message",)], [], 255, {"fail_keyboard": True}),
}


def run(args, name):
    steps, expected, expected_code, options = SCENARIOS[name]
    base = tempfile.mkdtemp(prefix="launcher_gui_%s_" % name)
    workdir = os.path.join(base, "work")
    os.makedirs(workdir)
    if options.get("broken_images"):
        make_broken_images(os.path.join(workdir, "imagens"))
    elif not options.get("no_images"):
        make_images(os.path.join(workdir, "imagens"))
    batch = os.path.join(workdir, "kvlaunch.bat")
    if options.get("stale_batch"):
        with open(batch, "w") as f:
            f.write("echo left over\r\n")
    display = None
    launcher = None
    try:
        if not options.get("no_display"):
            display = Display(os.path.join(base, "xvfb.log"))
        launcher = Launcher(args, workdir, display.name if display else None,
                            fail_keyboard=options.get("fail_keyboard", False))
        if display and not options.get("fail_keyboard"):
            launcher.await_menu()
            if options.get("stale_batch") and os.path.exists(batch):
                raise Failure("kvlaunch.bat is still there once the menu runs")
        for step in steps:
            if launcher.exited():
                raise Failure("launcher ended early (exit code %s) before step %s"
                              % (launcher.proc.returncode, step))
            if step[0] == "hold":
                launcher.hold(step[1])
            elif step[0] == "hold_until_exit":
                launcher.hold_until_exit(step[1])
            elif step[0] == "tap":
                launcher.tap(*step[1:])
            elif step[0] == "type":
                launcher.type(step[1])
            elif step[0] == "shot":
                launcher.screenshot(step[1], step[2])
            elif step[0] == "dismiss_message":
                launcher.dismiss_message()
        code = launcher.finish()
        got = launcher.commands()
        if got != expected:
            raise Failure("texts handed to system:\n  got      %r\n  expected %r" % (got, expected))
        if code != expected_code:
            raise Failure("exit code %d, expected %d" % (code, expected_code))
        if options.get("no_display"):
            with open(os.path.join(base, "stderr"), "rb") as f:
                err = f.read()
            if not err.startswith(b"Unable to initialise Allegro\n"):
                raise Failure("standard error lacks Allegro's message: %r" % err)
        if options.get("fail_keyboard"):
            with open(os.path.join(base, "stderr"), "rb") as f:
                err = f.read()
            if not err.startswith(b"Unable to install the keyboard\n"):
                raise Failure("standard error lacks the keyboard message: %r" % err)
    except Failure:
        report_kept_files(base)
        raise
    finally:
        if launcher:
            launcher.stop()
        if display:
            display.close()
    shutil.rmtree(base, ignore_errors=True)


def report_kept_files(base):
    """After a failure: where the run's files stay, and the end of each of its logs."""
    sys.stderr.write("files of this run kept in %s\n" % base)
    for log in ("stdout", "stderr", "xvfb.log"):
        path = os.path.join(base, log)
        if os.path.exists(path) and os.path.getsize(path):
            with open(path, "rb") as f:
                sys.stderr.write("--- %s:\n%s\n" % (log, f.read()[-2000:].decode("utf-8", "replace")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--scenario")
    parser.add_argument("--launcher")
    parser.add_argument("--trace-lib")
    parser.add_argument("--artifacts")
    parser.add_argument("--convert", default="convert")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    try:
        run(args, args.scenario)
    except Failure as e:
        print("FAIL %s: %s" % (args.scenario, e), file=sys.stderr)
        return 1
    print("PASS %s" % args.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
