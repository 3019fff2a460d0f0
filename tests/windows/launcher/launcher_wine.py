#!/usr/bin/env python3
"""Runs launcher.exe under Wine in a real window on a private Xvfb, through scenarios of the native
launcher tests' table (tests/launcher/launcher_gui.py).

No preloaded recorder reaches into a Windows program, so the test waits on what the window shows
instead: after each key the screen must show its effect (or the launcher must have ended), after
each typed text the entry field's cursor must stand behind it. A key that ends the launcher stays
down until it has ended. Any other held key stays down for HOLD seconds: the launcher looks at a
key's state right after reading it, so it must still be down then; but Allegro's Windows keyboard
repeats a key itself once it has been down 250 ms (no X setting turns that off), and a repeated
Enter would confirm the next screen too. The text handed to the
command processor runs "start kv5cmd.exe ...", which starts the stand-in kv5cmd.exe beside the
launcher; it records the words it got.

  launcher_wine.py --list
  launcher_wine.py --scenario NAME --launcher EXE --kv5cmd EXE --wine-run SCRIPT --artifacts DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "launcher"))
import launcher_gui as gui  # noqa: E402

gui.WAIT = 60.0  # Wine starts and draws more slowly than the native build
HOLD = "0.1"  # seconds, well inside Allegro's own key-repeat delay of 0.25 s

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


def colour_at(x, y, colour, what):
    def check(s):
        s.expect(x, y, colour, what)
    return check


# What each held key does on each screen: the next screen and what shows it (None: the launcher ends).
TRANSITIONS = {
    ("main_join", "Down"): ("main_host", gui.check_main_at_host),
    ("main_host", "Up"): ("main_join", colour_at(345, 372, gui.COLOURS["menudir.bmp"], "right arrow at Join")),
    ("main_join", "Return"): ("done", None),
    ("main_host", "Return"): ("host1", colour_at(200, 395, gui.COLOURS["regpic.bmp"], "no-teams picture")),
    ("host1", "Return"): ("host2", colour_at(250, 390, gui.COLOURS["playnumpic.bmp"], "players picture")),
    ("host2", "Return"): ("host3", colour_at(250, 390, gui.COLOURS["fraglimitpic.bmp"], "frag-limit picture")),
    ("host3", "Return"): ("done", None),
    ("host3", "Escape"): ("done", None),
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
        self.proc = subprocess.Popen([args.wine_run, "--own-prefix", "--wait-all", "launcher.exe"],
                                     cwd=workdir, env=env, stdout=self.stdout, stderr=self.stderr)
        self.window = None

    def trace(self):
        return []

    def await_menu(self):
        found = self.xdotool("search", "--sync", "--onlyvisible", "--class", "launcher.exe").split()
        self.window = found[0]
        self.xdotool("windowfocus", "--sync", self.window)
        self.screenshot("wine_main", gui.check_main)

    def shows(self, check):
        """One look at the window: whether it passes the check (False while it cannot be read)."""
        env = dict(os.environ, DISPLAY=self.display)
        try:
            raw = subprocess.run([gui.find_tool("xwd"), "-silent", "-id", self.window], env=env,
                                 timeout=gui.WAIT, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 check=True).stdout
            ppm = subprocess.run([self.args.convert, "xwd:-", "ppm:-"], input=raw, timeout=gui.WAIT,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
            check(gui.Shot("wine", ppm))
            return True
        except (subprocess.CalledProcessError, Failure):
            return False

    def await_shown(self, check, what):
        """Until the window passes the check, or the launcher has ended."""
        self.await_condition(lambda: self.exited() or self.shows(check), what)

    def hold(self, keysym):
        key = (self.screen, keysym)
        if key not in TRANSITIONS:
            raise Failure("no visible effect to wait for: %s on screen %s" % (keysym, self.screen))
        following, check = TRANSITIONS[key]
        if check is None:
            self.hold_until_exit(keysym)
        else:
            # One xdotool run, so the key is down for HOLD seconds however busy the machine is.
            self.xdotool("keydown", keysym, "sleep", HOLD, "keyup", keysym)
            self.await_shown(check, "%s on screen %s to show" % (keysym, self.screen))
        if self.screen.startswith("host") and following.startswith("host"):
            self.field = max(self.field - 1, 0)  # the next screen starts without the last char
        self.screen = following

    def hold_until_exit(self, keysym):
        self.xdotool("keydown", keysym)
        try:
            self.await_condition(self.exited, "the launcher to end on %s" % keysym)
        finally:
            self.xdotool("keyup", keysym)

    def type(self, text):
        self.xdotool("type", "--delay", "5", text)
        self.field += len(text)
        cursor = 95 + 8 * self.field
        self.await_shown(colour_at(cursor, 488, gui.WHITE, "cursor after %d chars" % self.field),
                         "the entry field to hold %r" % text)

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
        sys.stderr.write("files of this run kept in %s\n" % base)
        for log in ("stdout", "stderr", "xvfb.log"):
            path = os.path.join(base, log)
            if os.path.exists(path) and os.path.getsize(path):
                with open(path, "rb") as f:
                    sys.stderr.write("--- %s:\n%s\n" % (log, f.read()[-2000:].decode("utf-8", "replace")))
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
