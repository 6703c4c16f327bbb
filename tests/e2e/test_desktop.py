"""End to end: full screen, back and forward, the pointer's zoom, the offline page's own recovery
and the window's identity, on the real shell under Xvfb with openbox."""

import os
import sys
import time

from harness import ORIGIN, SCREEN, run_cases, wait_for
from offline_fixtures import offline_page, origin_down
from test_window_state_geometry import Geometry, StateFile, start

DASHBOARD_URL = f"{ORIGIN}/dashboard"
# Where the window is put before going full screen: what must come back afterwards.
NORMAL = (140, 110, 1000, 700)


def key(world, *names):
    for name in names:
        world.x(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(0.1)


def activate(world, window_id):
    world.x(["xdotool", "windowactivate", "--sync", window_id], check=True)
    time.sleep(0.3)  # let GTK take the focus it was given


def normal_geometry(window):
    return (*window.frame_position(), *window.size())


def saved_main(world):
    return StateFile(world).read()["main"]


def saved_geometry(main):
    return (main["x"], main["y"], main["width"], main["height"])


def quit_with_ctrl_q(world, shell, window):
    activate(world, window.id)
    key(world, "ctrl+q")
    assert shell.wait(timeout=15) == 0, shell.stderr()


# --- full screen -------------------------------------------------------------------------------------

# A page whose every click asks for full screen.
FULLSCREEN_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Full screen</title></head>
<body style="margin:0">
<button id="full" style="position:fixed;inset:0;width:100%;height:100%">Full screen</button>
<script>
document.getElementById('full').addEventListener('click', () => document.documentElement.requestFullscreen());
</script></body></html>"""


def wait_fullscreen(window, on):
    wait_for(lambda: window.fullscreen() == on, what="full screen" if on else "full screen left")
    if on:
        wait_for(lambda: window.size() == SCREEN, what="the window to cover the screen")
    window.settle()


def wait_normal_at(window, geometry):
    wait_for(lambda: normal_geometry(window) == geometry, what=f"the window back at {geometry}")


def f11_then_escape_and_restored_full_screen(world):
    shell, window = start(world)
    window.place(*NORMAL)
    activate(world, window.id)
    key(world, "F11")
    wait_fullscreen(window, True)
    key(world, "Escape")
    wait_fullscreen(window, False)
    wait_normal_at(window, NORMAL)
    # F11 toggles: on, and off with F11 as well.
    key(world, "F11")
    wait_fullscreen(window, True)
    key(world, "F11")
    wait_fullscreen(window, False)
    wait_normal_at(window, NORMAL)

    # Quit in the user's full screen: it is kept, with the normal geometry from before.
    key(world, "F11")
    wait_fullscreen(window, True)
    quit_with_ctrl_q(world, shell, window)
    main = saved_main(world)
    assert main["fullscreen"] is True, main
    assert saved_geometry(main) == NORMAL, main

    shell, window = start(world)
    wait_fullscreen(window, True)
    # Escape leaves a full screen restored from the last run too.
    activate(world, window.id)
    key(world, "Escape")
    wait_fullscreen(window, False)
    wait_normal_at(window, NORMAL)
    assert shell.running()


def page_holds_full_screen(driver):
    return driver.execute("return document.fullscreenElement !== null")


def quit_and_wait_for_the_file(world, path):
    """Ctrl+Q in a shell the driver started; waits until the window is gone and `path` written."""
    key(world, "ctrl+q")
    wait_for(lambda: not world.find_windows("^Zarn$") and os.path.exists(path), timeout=15,
             what=f"the shell to end and write {os.path.basename(path)}")


def page_full_screen_then_escape_and_not_restored(world):
    world.origin.add_page("/dashboard", FULLSCREEN_PAGE)
    driver = world.start_session()
    window = Geometry(world, world.wait_for_window("^Zarn$"))
    window.place(*NORMAL)
    activate(world, window.id)
    # A real click: the page may ask for full screen only in answer to the user.
    x, y = window.frame_position()
    world.x(["xdotool", "mousemove", str(x + 300), str(y + 300), "click", "1"], check=True)
    wait_for(lambda: page_holds_full_screen(driver), what="the page's full screen")
    wait_fullscreen(window, True)
    key(world, "Escape")
    wait_for(lambda: not page_holds_full_screen(driver), what="the page to leave full screen")
    wait_fullscreen(window, False)
    wait_normal_at(window, NORMAL)

    # F11 leaves the page's full screen too, and the page learns of it.
    world.x(["xdotool", "click", "1"], check=True)
    wait_for(lambda: page_holds_full_screen(driver), what="the page's full screen")
    wait_fullscreen(window, True)
    key(world, "F11")
    wait_for(lambda: not page_holds_full_screen(driver), what="F11 to end the page's full screen")
    wait_fullscreen(window, False)
    wait_normal_at(window, NORMAL)

    # Quit while the page holds full screen: the next start is a normal window where it was.
    world.x(["xdotool", "click", "1"], check=True)
    wait_for(lambda: page_holds_full_screen(driver), what="the page's full screen again")
    wait_fullscreen(window, True)
    state = StateFile(world)
    quit_and_wait_for_the_file(world, state.path)
    main = state.read()["main"]
    assert main["fullscreen"] is False, main
    assert saved_geometry(main) == NORMAL, main

    shell, window = start(world)
    window.settle()
    assert not window.fullscreen()
    assert normal_geometry(window) == NORMAL, normal_geometry(window)
    assert shell.running()


# --- back and forward, and the pointer's zoom ------------------------------------------------------


def title_is(driver, text):
    return lambda: driver.execute("return document.title") == text


def back_and_forward_by_keys_and_buttons(world):
    driver = world.start_session()
    window = world.wait_for_window("^Zarn$")
    driver.click("#same")
    wait_for(title_is(driver, "Second page"), what="the same-host link")
    activate(world, window)
    key(world, "alt+Left")
    wait_for(title_is(driver, "Test dashboard"), what="Alt+Left back to the dashboard")
    key(world, "alt+Right")
    wait_for(title_is(driver, "Second page"), what="Alt+Right forward again")
    key(world, "XF86Back")
    wait_for(title_is(driver, "Test dashboard"), what="XF86Back")
    key(world, "XF86Forward")
    wait_for(title_is(driver, "Second page"), what="XF86Forward")
    # The mouse's back and forward buttons, over the page.
    info = world.x(["xwininfo", "-id", window])
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    x = int(fields["Absolute upper-left X"]) + 400
    y = int(fields["Absolute upper-left Y"]) + 400
    world.x(["xdotool", "mousemove", str(x), str(y), "click", "8"], check=True)
    wait_for(title_is(driver, "Test dashboard"), what="button 8 back to the dashboard")
    world.x(["xdotool", "click", "9"], check=True)
    wait_for(title_is(driver, "Second page"), what="button 9 forward again")
    assert driver.execute("return location.href") == f"{ORIGIN}/second"

    # A page that takes Alt+Left for itself keeps it.
    world.origin.add_page("/takes-keys", TAKES_ALT_LEFT)
    driver.navigate(f"{ORIGIN}/takes-keys")
    activate(world, window)
    key(world, "alt+Left")
    wait_for(lambda: driver.execute("return window.seen") == 1, what="the page to see Alt+Left")
    time.sleep(1.0)
    assert driver.execute("return document.title") == "Takes keys"
    # Control: once the page lets it pass, the same key goes back.
    driver.execute("window.cancel = false")
    key(world, "alt+Left")
    wait_for(title_is(driver, "Second page"), what="Alt+Left once the page lets it pass")


TAKES_ALT_LEFT = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Takes keys</title></head><body>
<script>
window.seen = 0;
window.cancel = true;
addEventListener('keydown', e => {
  if (e.altKey && e.key === 'ArrowLeft') { window.seen += 1; if (window.cancel) e.preventDefault(); }
});
</script></body></html>"""


# The engine's page zoom shows in the layout viewport: the CSS width of the window shrinks by
# the zoom level.
ZOOM_PROBE = "return window.innerWidth"


def ctrl_scroll(world, window, button):
    info = world.x(["xwininfo", "-id", window])
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    x = int(fields["Absolute upper-left X"]) + 300
    y = int(fields["Absolute upper-left Y"]) + 300
    world.x(["xdotool", "mousemove", str(x), str(y), "keydown", "ctrl", "click", str(button), "keyup", "ctrl"],
            check=True)


def ctrl_scroll_zooms_and_the_level_survives_a_restart(world):
    # Tall enough to scroll: Ctrl+wheel still zooms rather than scrolls.
    world.origin.add_page("/dashboard", '<!DOCTYPE html><title>Tall</title><div style="height:5000px">tall</div>')
    driver = world.start_session()
    window = world.wait_for_window("^Zarn$")
    activate(world, window)
    start_width = driver.execute(ZOOM_PROBE)

    def zoom():
        return round(start_width / driver.execute(ZOOM_PROBE), 2)

    ctrl_scroll(world, window, 4)  # wheel up
    wait_for(lambda: zoom() == 1.1, what="Ctrl+wheel up to 1.1")
    ctrl_scroll(world, window, 4)
    wait_for(lambda: zoom() == 1.25, what="Ctrl+wheel up to 1.25")
    ctrl_scroll(world, window, 5)  # wheel down
    wait_for(lambda: zoom() == 1.1, what="Ctrl+wheel down to 1.1")
    assert driver.execute("return window.scrollY") == 0
    key(world, "ctrl+plus")
    wait_for(lambda: zoom() == 1.25, what="Ctrl+plus to the same next step")

    zoom_file = os.path.join(world.xdg["XDG_CONFIG_HOME"], world.identifier, ".zoom-level")
    quit_and_wait_for_the_file(world, zoom_file)
    wait_for(StateFile(world).exists, what="the window-state file")
    with open(zoom_file) as text:
        assert text.read() == "1.25"
    # The window-state file keeps its own ten fields only.
    assert sorted(saved_main(world)) == sorted(["width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                                "visible", "decorated", "fullscreen"])

    driver = world.start_session()
    wait_for(lambda: zoom() == 1.25, what="the zoom level after the restart")


# --- the offline page --------------------------------------------------------------------------------


def offline_page_loads_the_dashboard_once_the_origin_is_back(world):
    with origin_down(world) as bring_back:
        driver = world.start_session()
        wait_for(lambda: offline_page(driver), timeout=15, what="the offline page")
        origin = bring_back()
        started = time.monotonic()
        # No click and no key: the background retry (after 2 s, then 4 s more) finds it.
        wait_for(lambda: driver.execute("return document.title") == "Test dashboard", timeout=15,
                 what="the dashboard without a user action")
        assert time.monotonic() - started < 7.5, time.monotonic() - started
        assert driver.execute("return location.href") == DASHBOARD_URL
        assert origin.paths_requested().count("/dashboard") == 1, origin.paths_requested()


# --- the window's identity -----------------------------------------------------------------------------


def shipped_window_is_named_like_its_desktop_entry(world):
    entry = os.environ["ZARN_DESKTOP_ENTRY"]
    entry_id = os.path.basename(entry)[: -len(".desktop")]
    with open(entry) as text:
        values = dict(line.rstrip("\n").split("=", 1) for line in text if "=" in line)
    assert values["StartupWMClass"] == entry_id, values
    shell = world.start_shell()
    window = world.wait_for_window("^Zarn$", timeout=20)
    # X11: both halves of WM_CLASS. The instance half is GLib's program name, which GTK's
    # Wayland backend sends as the app ID (no compositor here: this is what stands for it).
    wm_class = world.x(["xprop", "-id", window, "WM_CLASS"]).strip()
    assert wm_class == f'WM_CLASS(STRING) = "{entry_id}", "{entry_id}"', wm_class
    assert shell.running(), shell.stderr()


GROUPS = {
    "fullscreen": [f11_then_escape_and_restored_full_screen, page_full_screen_then_escape_and_not_restored],
    "navigation": [back_and_forward_by_keys_and_buttons, ctrl_scroll_zooms_and_the_level_survives_a_restart],
    "offline": [offline_page_loads_the_dashboard_once_the_origin_is_back],
}

# "python3 test_desktop.py GROUP [case ...]" runs one group; "identity" runs the shipped shell.
if len(sys.argv) > 1 and sys.argv[1] == "identity":
    sys.argv.pop(1)
    shipped = os.environ["ZARN_SHIPPED_BINARY"]
    run_cases([shipped_window_is_named_like_its_desktop_entry],
              world_args={"binary": shipped, "identifier": os.path.basename(os.environ["ZARN_DESKTOP_ENTRY"])
                          [: -len(".desktop")], "origin": False})
elif len(sys.argv) > 1 and sys.argv[1] in GROUPS:
    run_cases(GROUPS[sys.argv.pop(1)])
else:
    run_cases([case for group in GROUPS.values() for case in group])
