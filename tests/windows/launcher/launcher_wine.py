#!/usr/bin/env python3
"""Runs launcher.exe under Wine in a real window on a private Xvfb, through scenarios of the native
launcher tests' table (tests/launcher/launcher_gui.py).

No preloaded recorder reaches into a Windows program, so the test waits on what the window shows.
The launcher looks at a key's state right after reading it, so a held key stays down until the
window shows that the launcher acted on it, and no longer: Allegro's Windows keyboard repeats a
held key itself, 250 ms after the press and then every 33 ms, whatever the X server's auto-repeat
says, and a host screen confirms on any key it reads while Enter is down.
  - Down in the main menu stays down until the arrows have moved, the last drawing of that pass,
    so the next key is not taken by it too (a repeated Down changes nothing).
  - A key that ends the launcher stays down until it has ended.
  - Enter that leads to a host screen is released as soon as the first drawing it causes shows.
    The next screen reads keys only after a dozen more drawing calls, slow under Wine: Enter is up
    by then, and any repeat of it is read as a key that changes nothing.
The window is looked at and keys are pressed and released through the test's own connection to
the display (xlink.py), without starting a process each time, so a release follows the drawing
within milliseconds. A look takes only the few pixels its check reads, a fraction of a
millisecond: the whole window takes longer than a drawing of the launcher, hundreds of
milliseconds when every Wine suite runs beside busy CPUs, and Enter would stay down while the
launcher draws on, past its repeat delay and into the next screen's reading of keys, where a
repeat of it confirms that screen with its field empty.
The text handed to the command processor runs "start kv5cmd.exe ...", which starts the stand-in
kv5cmd.exe beside the launcher; it records the words it got. The launcher's exit code is the one
Windows reports, through a small runner (see exit_code_runner.cpp).

  launcher_wine.py --list
  launcher_wine.py --scenario NAME --launcher EXE --kv5cmd EXE --runner EXE --wine-run SCRIPT
                   --artifacts DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "launcher"))
import launcher_gui as gui  # noqa: E402

# Wine starts and draws more slowly than the native build: with every Windows suite at once on a
# busy machine, the launcher took over a minute to end after Esc, and Return on the last screens
# also starts the command processor and kv5cmd.exe, two more Wine programs, before it ends.
gui.WAIT = 180.0
# The first window comes after a Wine server of its own has started with its services: with every
# Windows suite at once on a busy machine, that took minutes.
START_WAIT = 240.0

# Join; Host with each game type; Esc in the main menu and on the last screen.
SCENARIOS = [
    "join",
    "host_team_4_players_frag_100",
    "host_no_teams_8_players_frag_10",
    "host_forts_2_players_frag_50",
    "esc_in_main_menu",
    "esc_on_frag_limit_screen",
]

Failure = gui.Failure


class Check:
    """A check of what the window shows, with the part of the window it reads (x0, y0, x1, y1;
    x1 and y1 just past it), the only part looked at."""

    def __init__(self, check, area):
        self.check = check
        self.area = area

    def __call__(self, shot):
        self.check(shot)


def colour_at(x, y, colour, what):
    return Check(lambda s: s.expect(x, y, colour, what), (x, y, x + 1, y + 1))


def cursor_at(length):
    """The entry field's cursor stands behind `length` chars."""
    return colour_at(95 + 8 * length, 488, gui.WHITE, "cursor after %d chars" % length)


def both(*checks):
    def check(s):
        for c in checks:
            c(s)
    areas = [c.area for c in checks]
    return Check(check, (min(a[0] for a in areas), min(a[1] for a in areas),
                         max(a[2] for a in areas), max(a[3] for a in areas)))


def nothing_of(colour, x0, y0, x1, y1, what):
    return Check(lambda s: s.expect_no(colour, x0, y0, x1, y1, what), (x0, y0, x1, y1))


BLACK = (0, 0, 0)
PICTURES = {
    "host1": colour_at(200, 395, gui.COLOURS["regpic.bmp"], "no-teams picture"),
    "host2": colour_at(250, 390, gui.COLOURS["playnumpic.bmp"], "players picture"),
    "host3": colour_at(250, 390, gui.COLOURS["fraglimitpic.bmp"], "frag-limit picture"),
}

# What a held key does on a screen: the screen it leads to (None: the launcher ends) and what the
# window shows once the launcher has acted on it.
STEPS = {
    ("main_join", "Down"): ("main_host", Check(gui.check_main_at_host, (120, 350, 378, 423))),
    # Enter at Host first blanks the Join entry; a confirmed game type first blanks the upper
    # hint (its first char here), a confirmed player count its first label.
    ("main_host", "Return"): ("host1", colour_at(230, 366, BLACK, "Join entry erased")),
    ("host1", "Return"): ("host2", nothing_of(gui.RED, 20, 300, 28, 308, "upper hint cleared")),
    ("host2", "Return"): ("host3", nothing_of(gui.RED, 130, 318, 162, 326, "players label 2 cleared")),
    ("main_join", "Return"): (None, None),
    ("host3", "Return"): (None, None),
    ("host3", "Escape"): (None, None),
}


class WineLauncher(gui.Launcher):
    def __init__(self, args, workdir, display):
        self.args = args
        self.workdir = workdir
        self.display = display
        self.screen = "main_join"
        self.field = 0
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = display
        self.stdout = open(os.path.join(workdir, "..", "stdout"), "wb")
        self.stderr = open(os.path.join(workdir, "..", "stderr"), "wb")
        # --wait-all: the run ends once the kv5cmd.exe the launcher started has ended as well.
        self.proc = subprocess.Popen([args.wine_run, "--own-prefix", "--wait-all", args.runner, "launcher.exe"],
                                     cwd=workdir, env=env, stdout=self.stdout, stderr=self.stderr)
        self.window = None
        self.xlink = None

    def trace(self):
        return []

    def finish(self):
        gui.Launcher.finish(self)
        with open(os.path.join(self.workdir, "..", "stdout"), "rb") as f:
            out = f.read().decode("utf-8", "replace")
        for line in out.splitlines():
            if line.startswith("exit code "):
                return int(line[len("exit code "):]) & 0xFF  # as a POSIX exit status, like the table
        raise Failure("the runner reported no exit code: %r" % out)

    def find_window(self):
        # Wine makes and drops helper windows while it starts; a search that meets one as it goes
        # fails with BadWindow and is simply tried again.
        try:
            found = self.xdotool("search", "--onlyvisible", "--class", "launcher.exe").split()
        except Failure:
            return False
        self.window = found[0] if found else None
        return self.window is not None or self.exited()

    def await_menu(self):
        deadline = time.monotonic() + START_WAIT
        while not self.find_window():
            if time.monotonic() > deadline:
                raise Failure("no window of launcher.exe within %.0f s" % START_WAIT)
            time.sleep(0.1)  # polls xdotool, which starts a process each time
        if self.window is None:
            raise Failure("launcher ended before its window showed, exit code %s" % self.proc.returncode)
        self.xdotool("windowfocus", "--sync", self.window)
        self.screenshot("wine_main", gui.check_main)

    def hold(self, keysym):
        if (self.screen, keysym) not in STEPS:
            raise Failure("no visible effect to wait for: %s on screen %s" % (keysym, self.screen))
        following, acted = STEPS[(self.screen, keysym)]
        if following is None:
            self.hold_until_exit(keysym)
            self.screen = "done"
            return
        self.hold_until_shown(keysym, acted)
        if following.startswith("host"):
            # The next screen's field starts without the last char of this one.
            if self.screen.startswith("host"):
                self.field = max(self.field - 1, 0)
            self.await_shown(both(PICTURES[following], cursor_at(self.field)),
                             "screen %s, its field drawn" % following)
        self.screen = following

    def await_shown(self, check, what, name="window", area=None):
        if area is None and isinstance(check, Check):
            area = check.area
        gui.Launcher.await_shown(self, check, what, name, area)

    def hold_until_shown(self, keysym, check):
        link = self.link()
        link.key(keysym, True)
        try:
            self.await_shown(check, "%s on screen %s to show" % (keysym, self.screen))
        finally:
            link.key(keysym, False)

    def type(self, text):
        # One char at a time, each pressed and released in one go: Allegro repeats a key whose
        # release it reads 250 ms after its press, and on a busy machine Wine's wait for a release
        # sent apart from its press (xdotool sends it milliseconds later) can last that long.
        for char in text:
            if not char.isdigit():
                raise Failure("only digits are typed under Wine: %r" % text)
            self.link().stroke(char)
            self.field += 1
            self.await_shown(cursor_at(self.field), "the entry field to hold %r" % text)

    def stop(self):
        # SIGTERM first: wine-run then ends its prefix's programs and removes its private prefix.
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(gui.WAIT)
            except subprocess.TimeoutExpired:
                pass
        gui.Launcher.stop(self)

    def tap(self, *keysyms):
        raise Failure("tapped keys have no effect to wait for under Wine")

    def screenshot(self, name, check):
        if not name.startswith("wine_"):
            name = "wine_" + name
        gui.Launcher.screenshot(self, name, check)


def recorded_words(workdir):
    try:
        with open(os.path.join(workdir, "kv5cmd.log"), "rb") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def run(args, name):
    steps, expected, expected_code, options = gui.SCENARIOS[name]
    base = tempfile.mkdtemp(prefix="launcher_wine_%s_" % name)
    workdir = os.path.join(base, "work")
    os.makedirs(workdir)
    gui.make_images(os.path.join(workdir, "imagens"))
    shutil.copy(args.launcher, os.path.join(workdir, "launcher.exe"))
    shutil.copy(args.kv5cmd, os.path.join(workdir, "kv5cmd.exe"))
    # kv5cmd gets the words behind "start kv5cmd.exe"; the trailing blank goes with the parsing.
    prefix = b"start kv5cmd.exe "
    wanted = []
    for text in expected:
        if not text.startswith(prefix):
            raise Failure("scenario text without %r: %r" % (prefix, text))
        wanted.append(b" ".join(text[len(prefix):].split()))
    display = None
    launcher = None
    try:
        display = gui.Display(os.path.join(base, "xvfb.log"))
        launcher = WineLauncher(args, workdir, display.name)
        launcher.await_menu()
        for step in steps:
            if launcher.exited():
                raise Failure("launcher ended early (exit code %s) before step %s"
                              % (launcher.proc.returncode, step))
            if step[0] == "hold":
                launcher.hold(step[1])
            elif step[0] == "hold_until_exit":
                launcher.hold_until_exit(step[1])
            elif step[0] == "type":
                launcher.type(step[1])
            elif step[0] == "shot":
                launcher.screenshot(step[1], step[2])
            else:
                raise Failure("step %s is not run under Wine" % (step,))
        code = launcher.finish()
        got = recorded_words(workdir)
        if got != wanted:
            raise Failure("words kv5cmd.exe was started with:\n  got      %r\n  expected %r" % (got, wanted))
        if code != expected_code:
            raise Failure("exit code %d, expected %d" % (code, expected_code))
    except Failure:
        gui.report_kept_files(base)
        raise
    finally:
        if launcher:
            launcher.stop()
        if display:
            display.close()
    shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--scenario")
    parser.add_argument("--launcher")
    parser.add_argument("--kv5cmd")
    parser.add_argument("--runner")
    parser.add_argument("--wine-run")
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
