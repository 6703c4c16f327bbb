"""Prints, as JSON, what a dialog shows to assistive technology: the texts of its labels and
the names of its push buttons, in the widget tree's order. The dialog is the alert or dialog
window one of whose texts is argv[1] (a message dialog shows its title as its first text).
Exits 1 when no application shows such a window. Run with the system Python (python3-gi)."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, out, depth=0):
    if node is None or depth > 40:
        return
    role = node.get_role()
    if role == Atspi.Role.LABEL:
        text = node.get_name() or ""
        if text:
            out["texts"].append(text)
    elif role == Atspi.Role.PUSH_BUTTON:
        out["buttons"].append(node.get_name() or "")
    for index in range(node.get_child_count()):
        walk(node.get_child_at_index(index), out, depth + 1)


def main():
    title = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for app_index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(app_index)
        if app is None:
            continue
        for window_index in range(app.get_child_count()):
            window = app.get_child_at_index(window_index)
            if window is None or window.get_role() not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
                continue
            out = {"role": window.get_role_name(), "texts": [], "buttons": []}
            walk(window, out)
            if title in out["texts"]:
                print(json.dumps(out))
                return 0
    print(f"no dialog shows {title!r}", file=sys.stderr)
    return 1


sys.exit(main())
