"""End to end: spell checking in the real shell, in the language the locale names (set here:
en_US, whose dictionary hunspell-en-us installs). The context menu is read and answered over a
private accessibility bus."""

import os
import time

from harness import run_cases, wait_for
from update_fixtures import SessionBus

PAGE = """<!doctype html><title>Spelling</title><body style="margin:0">
<textarea id="text" spellcheck="true" style="font: 30px monospace; width: 600px; height: 200px; margin: 0;
  padding: 0; border: 0">mistaek here</textarea></body>"""
DICTIONARY = "/usr/share/hunspell/en_US.dic"


def menu(bus, press=None):
    try:
        return bus.read("--menu", *([press] if press else []))
    except AssertionError:
        return None


def misspelled_word_gets_suggestions_that_work(world):
    if not os.path.exists(DICTIONARY):
        from harness import Skip
        raise Skip(f"no {DICTIONARY} (hunspell-en-us)")
    world.origin.add_page("/dashboard", PAGE)
    bus = SessionBus(world)
    env = bus.env(accessibility=True)
    env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en_US", "LC_ALL": None})
    driver = world.start_session(env)
    window = world.wait_for_window("^Zarn$")
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    # The engine checks what is typed: the caret goes to the end and a space is typed.
    driver.execute("const t = document.getElementById('text'); t.focus(); t.setSelectionRange(12, 12);")
    world.x(["xdotool", "type", " "], check=True)
    time.sleep(0.5)
    info = world.x(["xwininfo", "-id", window])
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    x, y = int(fields["Absolute upper-left X"]) + 40, int(fields["Absolute upper-left Y"]) + 18
    world.x(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
    items = wait_for(lambda: menu(bus), timeout=15, step=0.3, what="the context menu")["buttons"]
    assert "mistake" in items, items
    assert "Ignore Spelling" in items and "Learn Spelling" in items, items
    menu(bus, "mistake")
    wait_for(lambda: driver.execute("return document.getElementById('text').value").startswith("mistake here"),
             what=f"the suggestion to replace the word (the text is "
                  f"{driver.execute('return document.getElementById(`text`).value')!r})")


run_cases([misspelled_word_gets_suggestions_that_work])
