"""End to end: the real shell under Xvfb with openbox remembers its main window between runs."""

import json
import os
import signal
import stat

from harness import SCREEN, run_cases, wait_for
from test_window_state_geometry import StateFile, close, record, start

# The main window's creation size (logical pixels; the scale factor is 1 under Xvfb).
CREATED_SIZE = (1280, 860)
FIELDS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


def umask():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("Umask:"):
                return int(line.split()[1], 8)
    raise AssertionError("no umask")


def first_start_creates_one_record(world):
    state = StateFile(world)
    shell, window = start(world)
    window.settle()
    assert window.size() == CREATED_SIZE, window.size()
    where = window.frame_position()
    assert not state.exists(), "written while running"
    assert close(world, shell, window) == 0, shell.stderr()
    text = state.text()
    assert not text.endswith("\n"), "trailing newline"
    assert text.startswith('{\n  "main": {\n    "width": '), text
    saved = state.read()
    assert list(saved) == ["main"], saved
    main = saved["main"]
    assert list(main) == FIELDS, main
    assert (main["width"], main["height"]) == CREATED_SIZE, main
    assert (main["x"], main["y"]) == where, (main, where)
    assert main["visible"] and main["decorated"], main
    assert not main["maximized"] and not main["fullscreen"], main
    mode = stat.S_IMODE(os.stat(state.path).st_mode)
    assert mode == 0o666 & ~umask(), oct(mode)
    assert state.directory_entries() == [".window-state.json"], state.directory_entries()


def move_resize_close_then_restored(world):
    state = StateFile(world)
    shell, window = start(world)
    window.place(150, 120, 1000, 640)
    assert close(world, shell, window) == 0, shell.stderr()
    saved = state.read()["main"]
    assert (saved["x"], saved["y"], saved["width"], saved["height"]) == (150, 120, 1000, 640), saved

    shell, window = start(world)
    # Restored before it was shown: the first place it appears is the saved one.
    assert window.frame_position() == (150, 120), window.frame_position()
    assert window.size() == (1000, 640), window.size()
    window.settle()
    assert window.frame_position() == (150, 120), "moved after the restore"
    # A move after the restore is tracked: the restored place becomes the previous one.
    window.move(300, 200)
    window.settle()
    assert close(world, shell, window) == 0, shell.stderr()
    after = state.read()["main"]
    assert (after["x"], after["y"], after["prev_x"], after["prev_y"]) == (300, 200, 150, 120), after
    assert (after["width"], after["height"]) == (1000, 640), after


def closed_maximized_then_placed_sized_and_maximized(world):
    state = StateFile(world)
    shell, window = start(world)
    window.place(200, 150, 900, 600)
    window.toggle_maximize_by_title_bar()
    wait_for(window.maximized, what="maximized")
    window.settle()
    assert close(world, shell, window) == 0, shell.stderr()
    saved = state.read()["main"]
    assert saved["maximized"], saved
    assert (saved["width"], saved["height"]) == (900, 600), saved
    assert (saved["prev_x"], saved["prev_y"]) == (200, 150), saved

    shell, window = start(world)
    wait_for(window.maximized, what="maximized at start")
    window.settle()
    # Un-maximizing shows what was applied before maximizing: the place and the size.
    window.toggle_maximize_by_title_bar()
    wait_for(lambda: not window.maximized(), what="back from maximized")
    wait_for(lambda: window.size() == (900, 600), what="size 900x600")
    wait_for(lambda: window.frame_position() == (200, 150), what="place 200,150")
    window.settle()
    assert close(world, shell, window) == 0, shell.stderr()


def position_outside_every_monitor_keeps_placement_takes_size(world):
    state = StateFile(world)
    state.write({"main": record(900, 600, SCREEN[0] + 500, SCREEN[1] + 500, 40, 40)})
    shell, window = start(world)
    window.settle()
    x, y = window.frame_position()
    assert 0 <= x < SCREEN[0] and 0 <= y < SCREEN[1], (x, y)
    assert (x, y) != (40, 40), "the previous position was applied"
    assert window.size() == (900, 600), window.size()
    assert close(world, shell, window) == 0, shell.stderr()


def saved_fullscreen_and_no_decorations_are_applied(world):
    state = StateFile(world)
    state.write({"main": record(900, 600, 100, 100, decorated=False, fullscreen=True)})
    shell, window = start(world)
    wait_for(window.fullscreen, what="full-screen")
    window.settle()
    # Without decorations openbox draws no frame around the window.
    assert window.frame_extents() == [0, 0, 0, 0], window.frame_extents()
    assert close(world, shell, window) == 0, shell.stderr()
    saved = state.read()["main"]
    assert saved["fullscreen"] and not saved["decorated"], saved


def scale_two_stores_physical_pixels(world):
    # GTK works in logical pixels; with a scale factor of 2 the file holds twice those, the
    # X server's own pixels. 1600x1000 is 800x500 logical, above the window's minimum.
    state = StateFile(world)
    scaled = {"GDK_SCALE": "2"}
    shell, window = start(world, scaled)
    window.settle()
    window.resize(1600, 1000)
    window.move(100, 40)
    window.settle()
    assert close(world, shell, window) == 0, shell.stderr()
    saved = state.read()["main"]
    assert (saved["width"], saved["height"], saved["x"], saved["y"]) == (1600, 1000, 100, 40), saved

    shell, window = start(world, scaled)
    window.settle()
    assert window.size() == (1600, 1000), window.size()
    assert window.frame_position() == (100, 40), window.frame_position()
    assert close(world, shell, window) == 0, shell.stderr()


def sigkill_leaves_the_file_unchanged(world):
    state = StateFile(world)
    state.write({"main": record(1000, 700, 100, 100)})
    before = state.text()
    shell, window = start(world)
    window.place(400, 300, 800, 500)
    os.killpg(shell.popen.pid, signal.SIGKILL)
    shell.wait(timeout=10)
    assert state.text() == before
    assert state.directory_entries() == [".window-state.json"], state.directory_entries()


def sigterm_saves_the_state_and_exits_0(world):
    state = StateFile(world)
    shell, window = start(world)
    window.place(240, 180, 900, 600)
    # To the shell alone, not its process group: a logout or `kill` stops the shell itself.
    os.kill(shell.popen.pid, signal.SIGTERM)
    assert shell.wait(timeout=15) == 0, shell.stderr()
    saved = state.read()["main"]
    assert (saved["x"], saved["y"], saved["width"], saved["height"]) == (240, 180, 900, 600), saved

    shell, window = start(world)
    assert window.frame_position() == (240, 180), window.frame_position()
    assert window.size() == (900, 600), window.size()
    assert close(world, shell, window) == 0, shell.stderr()


def special_file_at_the_state_path_gives_defaults_and_exit_0(world):
    """A FIFO, a directory or a link to /dev/zero at the state path: the shell neither reads nor
    writes it, starts with the created size, ends with 0 and leaves the thing as it was."""
    state = StateFile(world)
    os.makedirs(os.path.dirname(state.path), exist_ok=True)
    makers = [
        ("fifo", lambda: os.mkfifo(state.path), stat.S_ISFIFO),
        ("directory", lambda: os.mkdir(state.path), stat.S_ISDIR),
        ("link to /dev/zero", lambda: os.symlink("/dev/zero", state.path), stat.S_ISCHR),
    ]
    for name, make, still in makers:
        make()
        shell, window = start(world)  # waits a bounded time for the window: a hang fails here
        window.settle()
        assert window.size() == CREATED_SIZE, (name, window.size())
        assert close(world, shell, window) == 0, (name, shell.stderr())
        assert still(os.stat(state.path).st_mode), f"{name}: replaced"
        if still is stat.S_ISDIR:
            assert os.listdir(state.path) == [], f"{name}: written into"
            os.rmdir(state.path)
        else:
            os.unlink(state.path)


def corrupt_file_ignored_then_overwritten(world):
    state = StateFile(world)
    # A record missing its last field, or a good record with trailing garbage: either spoils
    # the whole file.
    broken = record(700, 500, 60, 60)
    del broken["fullscreen"]
    for text in (json.dumps({"main": broken}), json.dumps({"main": record(700, 500, 60, 60)}) + " x"):
        state.write_text(text)
        shell, window = start(world)
        window.settle()
        assert window.size() == CREATED_SIZE, (text, window.size())
        assert close(world, shell, window) == 0, shell.stderr()
        saved = state.read()
        assert list(saved) == ["main"], saved
        assert (saved["main"]["width"], saved["main"]["height"]) == CREATED_SIZE, saved


run_cases([
    first_start_creates_one_record,
    move_resize_close_then_restored,
    closed_maximized_then_placed_sized_and_maximized,
    position_outside_every_monitor_keeps_placement_takes_size,
    saved_fullscreen_and_no_decorations_are_applied,
    scale_two_stores_physical_pixels,
    sigkill_leaves_the_file_unchanged,
    sigterm_saves_the_state_and_exits_0,
    special_file_at_the_state_path_gives_defaults_and_exit_0,
    corrupt_file_ignored_then_overwritten,
])
