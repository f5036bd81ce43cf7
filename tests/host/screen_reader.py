#!/usr/bin/python3
"""Reads one program's windows off the desktop's accessibility bus, as a
screen reader does, and prints what it found as JSON: every showing control
(something to press, pick, type into or move to) and those of them without
a name, and those a press acts on that offer a reader's "activate" no
press action. A password field counts as named by the panel or group around it.
Also the parts a window lists that are not showing ("hidden": a page kept
for later, a navigation form the window's size does not use), which a
reader walking the tree would read all the same.

    screen_reader.py PID [--expect NAME]... [--timeout SECONDS]

With --expect, reads again until every NAME is the name of a showing object
(the page has come up) or the time is out.
"""

import argparse
import json
import sys
import time

import pyatspi

CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_SLIDER, pyatspi.ROLE_LINK, pyatspi.ROLE_LIST_ITEM,
}
# Text, pictures and containers speak for themselves or their content.
NOT_CONTROLS = {
    pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_HEADING, pyatspi.ROLE_IMAGE, pyatspi.ROLE_PANEL,
    pyatspi.ROLE_GROUPING, pyatspi.ROLE_FILLER, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_LIST,
    pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_SEPARATOR,
    pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_TOOL_TIP,
    pyatspi.ROLE_APPLICATION, pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_TEXT,
}
GROUPS = {pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING}
# What a press acts on; a row or a tab only where it is a Tab stop (a row
# that only shows something is none), a tab only where it holds nothing (a
# page reads as a tab named by its title).
PRESSED = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_LINK,
}
PRESSED_AS_STOPS = {pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_PAGE_TAB}


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def describe(accessible):
    try:
        return "%s '%s'" % (accessible.getRoleName(), accessible.name)
    except Exception:
        return "?"


def offers_press(accessible):
    try:
        action = accessible.queryAction()
        names = [action.getName(index).lower() for index in range(action.nActions)]
    except Exception:
        return False
    return "press" in names


def read(app):
    found = {"controls": [], "unnamed": [], "names": [], "hidden": [], "pressless": []}

    def walk(accessible, path, group, depth):
        if accessible is None or depth > 200:
            return
        try:
            states = accessible.getState()
            role = accessible.getRole()
            name = (accessible.name or "").strip()
        except Exception:
            return
        if not states.contains(pyatspi.STATE_SHOWING):
            return
        here = path + [describe(accessible)]
        if name:
            found["names"].append(name)
        control = role in CONTROLS or (states.contains(pyatspi.STATE_FOCUSABLE) and role not in NOT_CONTROLS)
        if role == pyatspi.ROLE_TEXT and states.contains(pyatspi.STATE_EDITABLE):
            control = True
        if control:
            found["controls"].append(" / ".join(here[-3:]))
            if not name and not (role == pyatspi.ROLE_PASSWORD_TEXT and group):
                found["unnamed"].append(" / ".join(here[-4:]))
            pressed = role in PRESSED or (role in PRESSED_AS_STOPS and states.contains(pyatspi.STATE_FOCUSABLE)
                                          and (role != pyatspi.ROLE_PAGE_TAB or accessible.childCount == 0))
            if pressed and states.contains(pyatspi.STATE_SENSITIVE) and not offers_press(accessible):
                found["pressless"].append(" / ".join(here[-3:]))
        inner = name if role in GROUPS and name else group
        for index in range(accessible.childCount):
            try:
                child = accessible.getChildAtIndex(index)
            except Exception:
                continue
            walk(child, here, inner, depth + 1)

    for index in range(app.childCount):
        window = app.getChildAtIndex(index)
        walk(window, [], "", 0)
        try:
            if window is None or not window.getState().contains(pyatspi.STATE_SHOWING):
                continue
            for part in range(window.childCount):
                child = window.getChildAtIndex(part)
                if child is not None and not child.getState().contains(pyatspi.STATE_SHOWING):
                    found["hidden"].append(describe(window) + " / " + describe(child))
        except Exception:
            continue
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=30)
    arguments = parser.parse_args()
    deadline = time.monotonic() + arguments.timeout
    found = None
    while True:
        app = application(arguments.pid)
        if app is not None:
            found = read(app)
            if all(name in found["names"] for name in arguments.expect):
                break
        if time.monotonic() > deadline:
            break
        time.sleep(0.5)
    if found is None:
        print(json.dumps({"error": "the program is not on the accessibility bus"}))
        return 1
    missing = [name for name in arguments.expect if name not in found["names"]]
    print(json.dumps({"controls": found["controls"], "unnamed": found["unnamed"], "hidden": found["hidden"],
                      "pressless": found["pressless"], "missing": missing}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
