#!/usr/bin/python3
"""A screen reader's side of page changes in the real window: registered on
the desktop's accessibility bus for the events a reader reads (what changes
in the window, the windows, the focus), it reads each event's source (its
role and name, as a reader does to decide what to say) and goes through the
player's pages as a reader's user does: a control focused through the bus
and given Return, and Escape. For each step it prints, as one JSON line,
the events heard (in all, and the "enabled"/"sensitive" state changes among
them) within the step's stretch, and the processor time this process and
the player spent meanwhile.

    reader_events.py PID [--stretch SECONDS]

The player must be signed in, its window shown on $DISPLAY.
"""

import argparse
import ctypes
import json
import os
import sys
import time

import pyatspi
from gi.repository import GLib

# The tests' screen reader finds the player on the bus the same way.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "host"))
from screen_reader import application  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def player_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Keyboard:
    """Keys typed into the focused window through the X server's test
    extension, as a person types them."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def point(self, x, y):
        """The pointer over the window: without a window manager, the keys
        go to the window under it."""
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def type(self, keysym):
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)


RETURN = 0xFF0D
ESCAPE = 0xFF1B


def walk(app, scrolled=False):
    """Each showing object, breadth first; with `scrolled`, also those of a
    shown page scrolled out of sight (Qt reads them as neither showing nor
    visible; the window lists only the pages shown)."""
    pending = [app.getChildAtIndex(i) for i in range(app.childCount)]
    while pending:
        accessible = pending.pop(0)
        if accessible is None:
            continue
        try:
            if not scrolled and not accessible.getState().contains(pyatspi.STATE_SHOWING):
                continue
            yield accessible
            pending.extend(accessible.getChildAtIndex(i) for i in range(accessible.childCount))
        except Exception:
            continue


def showing_names(app, roles):
    """The names of the showing objects of those roles: what could be meant."""
    names = []
    for accessible in walk(app):
        try:
            if accessible.getRole() in roles and accessible.name:
                names.append(accessible.name)
        except Exception:
            continue
    return names


def find(app, name, roles=None, scrolled=False):
    """The first showing object of that name (and one of those roles); with
    `scrolled`, also one of a shown page scrolled out of sight."""
    for accessible in walk(app, scrolled):
        try:
            if accessible.name == name and (roles is None or accessible.getRole() in roles):
                return accessible
        except Exception:
            continue
    return None


PRESSABLE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PAGE_TAB,
             pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_LINK}


class Reader:
    def __init__(self, pid, stretch):
        self.pid = pid
        self.stretch = stretch
        self.keyboard = Keyboard()
        self.heard = 0
        self.told = 0
        self.kinds = {}
        self.results = []
        self.loop = GLib.MainLoop()

    def hear(self, event):
        self.heard += 1
        kind = event.type
        if kind.startswith("object:state-changed:enabled") or kind.startswith("object:state-changed:sensitive"):
            self.told += 1
        # By kind, a state change by the state it tells.
        key = ":".join(str(kind).split(":")[:3]).rstrip(":")
        self.kinds[key] = self.kinds.get(key, 0) + 1
        # What a reader reads of each event's source to decide what to say.
        try:
            source = event.source
            source.getRole()
            source.name
        except Exception:
            pass

    def wait(self, seconds):
        """Runs the main loop (events are heard) for that long."""
        GLib.timeout_add(int(seconds * 1000), self.loop.quit)
        self.loop.run()

    def until(self, condition, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = condition()
            if found:
                return found
            self.wait(0.25)
        return None

    def press(self, name, roles=PRESSABLE):
        app = application(self.pid)
        target = self.until(lambda: find(app, name, roles) or find(app, name, roles, True), 30)
        if target is None:
            raise RuntimeError("no control named %r among %s" % (name, showing_names(app, roles)))
        self.activate(target)
        return target

    def activate(self, target):
        """Focused and given Return, as a reader's user does (a rail's item
        offers no press action)."""
        target.queryComponent().grabFocus()
        self.wait(0.3)
        self.keyboard.type(RETURN)

    def focus(self, name, roles=PRESSABLE):
        app = application(self.pid)
        target = self.until(lambda: find(app, name, roles) or find(app, name, roles, True), 30)
        if target is None:
            raise RuntimeError("no control named %r among %s" % (name, showing_names(app, roles)))
        target.queryComponent().grabFocus()
        self.wait(0.5)
        return target

    def shown(self, name):
        app = application(self.pid)
        if self.until(lambda: find(app, name)) is None:
            raise RuntimeError("%r never showed; showing: %s" % (name, showing_names(app, PRESSABLE)))
        # Settled: what came with it has been heard.
        self.wait(2)

    def measure(self, step, act, stretch=None):
        self.heard = 0
        self.told = 0
        self.kinds = {}
        cpu = time.process_time()
        player = player_seconds(self.pid)
        act()
        self.wait(stretch or self.stretch)
        result = {"step": step, "events": self.heard, "enabled_sensitive": self.told, "kinds": self.kinds,
                  "reader_cpu_s": round(time.process_time() - cpu, 3),
                  "player_cpu_s": round(player_seconds(self.pid) - player, 3),
                  "stretch_s": stretch or self.stretch}
        print(json.dumps(result), flush=True)

    def run(self):
        app = self.until(lambda: application(self.pid), 60)
        if app is None:
            raise RuntimeError("the player is not on the accessibility bus")
        frame = app.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.keyboard.point(frame.x + frame.width // 2, frame.y + 8)
        pyatspi.Registry.registerEventListener(self.hear, "object", "window", "focus")
        self.shown("Discover")
        # About, then Settings and Discover.
        self.press("Server settings")
        self.press("About Velorune")
        self.shown("Export diagnostic log")
        # Back to the settings, back again to the tracks, then the rail's
        # Discover (a page of the settings shows no rail).
        self.measure("about to settings to discover",
                     lambda: (self.press("Back"), self.shown("账户"), self.press("Back"), self.press("Discover")),
                     self.stretch * 2)
        # The library's albums, from the tracks page.
        self.press("Tracks")
        self.shown("Albums")
        self.measure("albums opened", lambda: self.press("Albums"))
        # The player opened by a track's play button on Discover, closed
        # with Escape.
        self.press("Discover")
        self.press_first("Play ")
        self.shown("Next")
        self.measure("player closed", lambda: self.keyboard.type(ESCAPE))
        self.press("Server settings")
        self.press("About Velorune")
        self.focus("Export diagnostic log")
        self.wait(2)
        self.measure("export diagnostic log", lambda: self.keyboard.type(RETURN))

    def press_first(self, prefix):
        """The first showing control whose name starts so."""
        app = application(self.pid)
        pending = [app.getChildAtIndex(i) for i in range(app.childCount)]
        while pending:
            accessible = pending.pop(0)
            try:
                if accessible is None or not accessible.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                if accessible.getRole() in PRESSABLE and accessible.name.startswith(prefix):
                    self.activate(accessible)
                    return
                pending.extend(accessible.getChildAtIndex(i) for i in range(accessible.childCount))
            except Exception:
                continue
        raise RuntimeError("no row to press")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("--stretch", type=float, default=2)
    arguments = parser.parse_args()
    reader = Reader(arguments.pid, arguments.stretch)
    try:
        reader.run()
    except Exception as error:
        print(json.dumps({"error": str(error)}), flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
