#!/usr/bin/python3
"""The window as a screen reader sees it, through at-spi (Debian: python3-pyatspi).

  atspi_controls.py list              every control that takes focus, and the tables and
                                      chart, with role, name and description; fails when
                                      one that takes focus has no name, or when no table
                                      or no chart shows with a name
  atspi_controls.py press NAME...     presses the buttons of these names, in turn

The program is found by its window's title, "SSE Client", waiting up to 20 s for it.
"""
import sys
import time

import pyatspi

TITLE = "SSE Client"
# Shown to a reader though they take no focus.
NAMED_ALWAYS = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE}
# A checkable tool button is a check box to at-spi.
BUTTONS = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX}


def find_window():
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for window in app:
                if window is not None and window.name == TITLE:
                    return window
        time.sleep(0.2)
    sys.exit(f"no window named {TITLE!r} on the accessibility bus")


def walk(node):
    """ANode and the nodes under it; a combo box's list of values is its own, not controls."""
    yield node
    if node.getRole() == pyatspi.ROLE_COMBO_BOX:
        return
    for child in node:
        if child is not None:
            yield from walk(child)


def name_of(node):
    """The name a reader speaks: its own, or for a combo box, whose own name is its
    value, the label it is labelled by."""
    if node.getRole() == pyatspi.ROLE_COMBO_BOX:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                return relation.getTarget(0).name
        return ""
    return node.name


def listing(window):
    seen = []
    for node in walk(window):
        states = node.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            continue
        role = node.getRole()
        focusable = states.contains(pyatspi.STATE_FOCUSABLE)
        chart = node.name == "Gap chart"
        if focusable or role in NAMED_ALWAYS or chart:
            # A table's cells and headers are the table's, not controls of their own.
            parent = node.parent
            if parent is not None and parent.getRole() in NAMED_ALWAYS and node.getRole() != pyatspi.ROLE_SCROLL_BAR:
                continue
            if role == pyatspi.ROLE_SCROLL_BAR:
                continue
            seen.append((node.getRoleName(), name_of(node), node.description, focusable))
    return seen


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("list", "press"):
        sys.exit(__doc__)
    window = find_window()
    if sys.argv[1] == "press":
        for wanted in sys.argv[2:]:
            for node in walk(window):
                if node.name == wanted and node.getRole() in BUTTONS:
                    node.queryAction().doAction(0)
                    break
            else:
                sys.exit(f"no button named {wanted!r}")
        return
    unnamed = 0
    named_table = named_chart = False
    for role, name, description, focusable in listing(window):
        print(f"{role}\t{name}\t{description}")
        if focusable and not name.strip():
            unnamed += 1
        named_table = named_table or (role == "table" and bool(name.strip()))
        named_chart = named_chart or name == "Gap chart"
    if unnamed:
        sys.exit(f"{unnamed} control(s) that take focus have no name")
    if not (named_table and named_chart):
        sys.exit("the events table or the gap chart shows without a name")


main()
