"""End to end: find in page, and the print and close keys, on the real shell under Xvfb with
openbox. The find bar is read over a private accessibility bus, as a screen reader sees it."""

import os
import sys
import time

from harness import run_cases, wait_for
from test_window_state_geometry import StateFile
from update_fixtures import SessionBus

FIND_BAR = "Find in page"

# Seven "apple"s in mixed case, one page tall; the page records every key that reaches it and
# cancels every one, Ctrl+F included, as a page that wants all keys for itself does.
FIND_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Find</title></head><body>
<p>Apple pie, apple tart.</p><p>APPLE juice and an apple.</p><p>Crab apple, pineapple, aPPle.</p>
<script>
window.keys = [];
addEventListener('keydown', e => {
  e.preventDefault();
  // A modifier pressed alone reaches the page before the shell sees the key it goes with.
  if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.keys.push(e.key);
}, true);
</script></body></html>"""


def key(world, *names):
    for name in names:
        world.x(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(0.15)


def type_text(world, text):
    world.x(["xdotool", "type", "--delay", "60", text], check=True)


def activate(world, window_id):
    world.x(["xdotool", "windowactivate", "--sync", window_id], check=True)
    time.sleep(0.3)


def find_bar(bus):
    try:
        return bus.read("--tool-bar", FIND_BAR)
    except AssertionError:
        return None


def wait_status(bus, text, what):
    def status():
        bar = find_bar(bus)
        return bar is not None and text in bar["texts"] and bar
    return wait_for(status, timeout=15, step=0.3, what=f"{what}: the find bar to say {text!r} (it shows {find_bar(bus)})")


def find_counts_wraps_and_gives_the_focus_back(world):
    world.origin.add_page("/dashboard", FIND_PAGE)
    bus = SessionBus(world)
    driver = world.start_session(bus.env(accessibility=True))
    window = world.wait_for_window("^Zarn$")
    activate(world, window)
    key(world, "a")
    wait_for(lambda: driver.execute("return window.keys") == ["a"], what="the page to have the focus")
    assert find_bar(bus) is None

    # The page cancels every key, yet Ctrl+F opens the bar, and the page never sees it.
    key(world, "ctrl+f")
    bar = wait_for(lambda: find_bar(bus), timeout=15, step=0.3, what="the find bar")
    assert bar["entry"] == "" and {"Previous", "Next", "Close"} <= set(bar["buttons"]), bar
    type_text(world, "apple")
    bar = wait_status(bus, "1 of 7", "typing searches")
    assert bar["entry"] == "apple", bar
    # What was typed went to the bar, not the page.
    assert driver.execute("return window.keys") == ["a"], driver.execute("return window.keys")
    key(world, "Return")
    wait_status(bus, "2 of 7", "Enter")
    key(world, "F3")
    wait_status(bus, "3 of 7", "F3")
    key(world, "shift+Return")
    wait_status(bus, "2 of 7", "Shift+Enter")
    key(world, "ctrl+shift+g", "ctrl+shift+g")
    wait_status(bus, "7 of 7", "Ctrl+Shift+G back past the first")
    key(world, "ctrl+g")
    wait_status(bus, "1 of 7", "Ctrl+G on past the last")
    # The engine selected the match it went to: the seventh "apple" of the page.
    selected = driver.execute("return String(getSelection())")
    assert selected.lower() == "apple", selected

    # No match says so.
    type_text(world, "x")
    wait_status(bus, "No matches", "a text that is not in the page")

    # Escape closes the bar and the page has the keys again.
    key(world, "Escape")
    wait_for(lambda: find_bar(bus) is None, timeout=10, step=0.3, what="the bar to close")
    key(world, "b")
    wait_for(lambda: driver.execute("return window.keys") == ["a", "b"],
             what=f"the page to get the focus back (it saw {driver.execute('return window.keys')})")

    # F3 with the bar closed opens it again on the last text.
    key(world, "ctrl+f")
    wait_for(lambda: find_bar(bus), timeout=15, step=0.3, what="the find bar again")
    key(world, "ctrl+a", "BackSpace")
    type_text(world, "PINEAPPLE")
    wait_status(bus, "1 of 1", "a search in capitals")
    assert driver.execute("return window.keys") == ["a", "b"]


def wait_window(world, pattern, what, timeout=15):
    return wait_for(lambda: world.find_windows(pattern), timeout=timeout, what=what)[-1]


def ctrl_p_opens_the_print_dialog(world):
    driver = world.start_session()
    window = world.wait_for_window("^Zarn$")
    activate(world, window)
    key(world, "ctrl+p")
    dialog = wait_window(world, "^Print$", "the print dialog")
    world.x(["xdotool", "windowactivate", "--sync", dialog], check=True)
    time.sleep(0.3)
    key(world, "Escape")
    wait_for(lambda: not world.find_windows("^Print$"), timeout=10, what="the print dialog to close")
    # The page goes on as before.
    assert driver.execute("return document.title") == "Test dashboard"


def ctrl_w_closes_with_the_state_saved(world):
    state = StateFile(world)
    shell = world.start_shell()
    window = world.wait_for_window("^Zarn$")
    activate(world, window)
    key(world, "ctrl+w")
    assert shell.wait(timeout=15) == 0, shell.stderr()
    assert os.path.exists(state.path)
    assert "main" in state.read(), state.read()


GROUPS = {
    "find": [find_counts_wraps_and_gives_the_focus_back],
    "keys": [ctrl_p_opens_the_print_dialog, ctrl_w_closes_with_the_state_saved],
}

# "python3 test_find_and_keys.py GROUP [case ...]" runs one group; without a group, all of them.
if len(sys.argv) > 1 and sys.argv[1] in GROUPS:
    selected = GROUPS[sys.argv.pop(1)]
else:
    selected = [case for group in GROUPS.values() for case in group]
run_cases(selected)
