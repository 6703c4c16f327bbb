"""End to end: the full-screen hint and the offline page's icon at the screen's scale, on the
real shell under Xvfb with openbox. The hint is read over a private accessibility bus."""

import sys
import time

from harness import run_cases, wait_for
from offline_fixtures import offline_page, origin_down
from update_fixtures import SessionBus

HINT = "Press F11 to exit full screen"


def key(world, *names):
    for name in names:
        world.x(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(0.1)


def hint_shown(bus):
    try:
        bus.read("--label", HINT)
        return True
    except AssertionError:
        return False


def full_screen_shows_how_to_leave_for_three_seconds(world):
    bus = SessionBus(world)
    world.start_shell(bus.env(accessibility=True))
    window = world.wait_for_window("^Zarn$")
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    time.sleep(0.5)
    assert not hint_shown(bus)
    key(world, "F11")
    wait_for(lambda: hint_shown(bus), timeout=10, step=0.2, what="the full-screen hint")
    shown = time.monotonic()
    wait_for(lambda: not hint_shown(bus), timeout=10, step=0.2, what="the hint to go")
    # Three seconds, give or take a read over the bus.
    assert 2.0 <= time.monotonic() - shown <= 4.5, time.monotonic() - shown
    # Leaving and entering again shows it again; leaving takes it away at once.
    key(world, "F11")
    time.sleep(0.5)
    assert not hint_shown(bus)
    key(world, "F11")
    wait_for(lambda: hint_shown(bus), timeout=10, step=0.2, what="the hint on the second entry")
    key(world, "F11")
    wait_for(lambda: not hint_shown(bus), timeout=2, step=0.1, what="the hint to go when full screen ends")


# The candidate the engine drew (its scale in the srcset) and the pixel width of that picture
# (naturalWidth is divided by the candidate's density, so the picture is measured on its own).
ICON = """const icon = document.getElementById('icon');
if (!icon || !icon.complete || !icon.currentSrc) return null;
const chosen = icon.srcset.split(', ').find(c => c.split(' ')[0] === icon.currentSrc);
const picture = new Image();
picture.src = icon.currentSrc;
return picture.complete && chosen ? {candidate: chosen.split(' ')[1], pixels: picture.naturalWidth,
                                     shown: icon.getBoundingClientRect().width, ratio: devicePixelRatio} : null;"""


def offline_icon_at(world, scale):
    with origin_down(world):
        driver = world.start_session({"GDK_SCALE": str(scale)})
        wait_for(lambda: offline_page(driver), timeout=15, what="the offline page")
        return wait_for(lambda: driver.execute(ICON), what="the offline page's icon")


def offline_icon_fits_the_scale(world):
    icon = offline_icon_at(world, 2)
    # Drawn at 64 CSS px from a picture of 128 device pixels: one pixel for each.
    assert icon == {"candidate": "2x", "pixels": 128, "shown": 64, "ratio": 2}, icon


def offline_icon_at_scale_one(world):
    icon = offline_icon_at(world, 1)
    assert icon == {"candidate": "1x", "pixels": 64, "shown": 64, "ratio": 1}, icon


GROUPS = {
    "fullscreen_hint": [full_screen_shows_how_to_leave_for_three_seconds],
    "offline_icon": [offline_icon_fits_the_scale, offline_icon_at_scale_one],
}

if len(sys.argv) > 1 and sys.argv[1] in GROUPS:
    selected = GROUPS[sys.argv.pop(1)]
else:
    selected = [case for group in GROUPS.values() for case in group]
run_cases(selected)
