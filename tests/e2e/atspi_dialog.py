"""Prints, as JSON, what a window part shows to assistive technology: the texts of its labels
and the names of its push buttons, in the widget tree's order.

    atspi_dialog.py TEXT        the alert or dialog window one of whose texts is TEXT (a
                                message dialog shows its title as its first text)
    atspi_dialog.py --info-bar  the info bar shown in any window, with only what is on screen
    atspi_dialog.py --tool-bar NAME
                                the tool bar named NAME shown in any window: its texts, its
                                buttons, and the text of its entry under "entry"
    atspi_dialog.py --label TEXT  the label TEXT, if any window shows it
    atspi_dialog.py --menu [ITEM] the items of the menu on screen (under "buttons"), after
                                pressing its item ITEM when one is named
    atspi_dialog.py --info-bar BUTTON
                                the same, after pressing its button BUTTON as assistive
                                technology does (the button's "click" action)

Exits 1 when no application shows such a thing. Run with the system Python (python3-gi)."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def walk(node, out, depth=0, only_showing=False):
    if node is None or depth > 40 or (only_showing and not showing(node)):
        return
    role = node.get_role()
    if role == Atspi.Role.LABEL:
        text = node.get_name() or ""
        if text:
            out["texts"].append(text)
    elif role == Atspi.Role.PUSH_BUTTON:
        name = node.get_name() or ""
        out["buttons"].append(name)
        if name == out.get("press"):
            node.get_action_iface().do_action(0)
            out["pressed"] = True
    for index in range(node.get_child_count()):
        walk(node.get_child_at_index(index), out, depth + 1, only_showing)


def find_role(node, role, depth=0):
    """The first node of `role` on screen below `node`; the page's own tree is not entered.
    Only nodes of `role` are asked for their state: the engine's page objects have none."""
    if node is None or depth > 40:
        return None
    if node.get_role() == role:
        return node if showing(node) else None
    if node.get_role() == Atspi.Role.DOCUMENT_WEB:
        return None
    for index in range(node.get_child_count()):
        found = find_role(node.get_child_at_index(index), role, depth + 1)
        if found is not None:
            return found
    return None


def windows():
    desktop = Atspi.get_desktop(0)
    for app_index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(app_index)
        if app is None:
            continue
        for window_index in range(app.get_child_count()):
            window = app.get_child_at_index(window_index)
            if window is not None:
                yield window


def info_bar(press=None):
    for window in windows():
        bar = find_role(window, Atspi.Role.INFO_BAR)
        if bar is not None:
            out = {"role": bar.get_role_name(), "texts": [], "buttons": []}
            if press is not None:
                out["press"] = press
            walk(bar, out, only_showing=True)
            return out
    return None


def label(text):
    for window in windows():
        if find_named(window, Atspi.Role.LABEL, text) is not None:
            return {"role": "label", "texts": [text], "buttons": []}
    return None


def menu_items(node, out, depth=0):
    if node is None or depth > 40 or node.get_role() == Atspi.Role.DOCUMENT_WEB:
        return
    if node.get_role() in (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM) and showing(node):
        name = node.get_name() or ""
        out["buttons"].append(name)
        if name == out.get("press") and not out.get("pressed"):
            node.get_action_iface().do_action(0)
            out["pressed"] = True
    for index in range(node.get_child_count()):
        menu_items(node.get_child_at_index(index), out, depth + 1)


def menu(press=None):
    out = {"role": "menu", "texts": [], "buttons": []}
    if press is not None:
        out["press"] = press
    for window in windows():
        menu_items(window, out)
    if not out["buttons"] or (press is not None and not out.get("pressed")):
        return None
    return out


def tool_bar(name):
    for window in windows():
        bar = find_named(window, Atspi.Role.TOOL_BAR, name)
        if bar is not None:
            out = {"role": bar.get_role_name(), "texts": [], "buttons": []}
            walk(bar, out, only_showing=True)
            entry = find_role(bar, Atspi.Role.ENTRY) or find_role(bar, Atspi.Role.TEXT)
            if entry is not None:
                text = entry.get_text_iface()
                out["entry"] = text.get_text(0, text.get_character_count())
            return out
    return None


def find_named(node, role, name, depth=0):
    """The first node of `role` named `name` on screen below `node`."""
    if node is None or depth > 40:
        return None
    if node.get_role() == role and (node.get_name() or "") == name:
        return node if showing(node) else None
    if node.get_role() == Atspi.Role.DOCUMENT_WEB:
        return None
    for index in range(node.get_child_count()):
        found = find_named(node.get_child_at_index(index), role, name, depth + 1)
        if found is not None:
            return found
    return None


def dialog(title):
    for window in windows():
        if window.get_role() not in (Atspi.Role.ALERT, Atspi.Role.DIALOG):
            continue
        out = {"role": window.get_role_name(), "texts": [], "buttons": []}
        walk(window, out)
        if title in out["texts"]:
            return out
    return None


def main():
    wanted = sys.argv[1]
    named = {"--tool-bar": (tool_bar, "tool bar"), "--label": (label, "label"), "--menu": (menu, "menu")}
    if wanted in named:
        reader, kind = named[wanted]
        found = reader(*sys.argv[2:3])
        if found is None:
            print(f"no {kind} {sys.argv[2:3]!r} is shown", file=sys.stderr)
            return 1
        print(json.dumps(found))
        return 0
    found = info_bar(*sys.argv[2:3]) if wanted == "--info-bar" else dialog(wanted)
    if found is not None and "press" in found and not found.get("pressed"):
        print(f"the info bar has no button {found['press']!r}", file=sys.stderr)
        return 1
    if found is None:
        print("no info bar is shown" if wanted == "--info-bar" else f"no dialog shows {wanted!r}", file=sys.stderr)
        return 1
    print(json.dumps(found))
    return 0


sys.exit(main())
