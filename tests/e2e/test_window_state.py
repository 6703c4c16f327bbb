"""End to end: the real shell under Xvfb with openbox remembers its main window.

usage: test_window_state.py <shell binary> <application identifier>
"""

import json
import os
import stat
import sys

from test_window_state_harness import SCREEN, Display, Scratch, Shell, record, run_cases, wait_for

# The main window's creation size (logical pixels; the scale factor is 1 under Xvfb).
CREATED_SIZE = (1280, 860)


def umask():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("Umask:"):
                return int(line.split()[1], 8)
    raise AssertionError("no umask")


def main():
    binary, identifier = sys.argv[1], sys.argv[2]
    display = Display()

    def in_scratch(case):
        """Runs a case with a fresh home directory, removed afterwards."""
        def run():
            scratch = Scratch(identifier)
            try:
                case(scratch)
            finally:
                scratch.remove()
        return run

    def first_start_creates_one_record(scratch):
        shell = Shell(display, binary, scratch.home)
        window = shell.window
        window.settle()
        assert window.size() == CREATED_SIZE, window.size()
        where = window.frame_position()
        assert not os.path.exists(scratch.state_file), "written while running"
        assert shell.close() == 0
        text = scratch.read_text()
        assert not text.endswith("\n"), "trailing newline"
        assert text.startswith('{\n  "main": {\n    "width": '), text
        state = scratch.read()
        assert list(state) == ["main"], state
        assert list(state["main"]) == ["width", "height", "x", "y", "prev_x", "prev_y", "maximized",
                                       "visible", "decorated", "fullscreen"], state
        main_record = state["main"]
        assert (main_record["width"], main_record["height"]) == CREATED_SIZE, main_record
        assert (main_record["x"], main_record["y"]) == where, (main_record, where)
        assert main_record["visible"] and main_record["decorated"], main_record
        assert not main_record["maximized"] and not main_record["fullscreen"], main_record
        mode = stat.S_IMODE(os.stat(scratch.state_file).st_mode)
        assert mode == 0o666 & ~umask(), oct(mode)
        leftovers = sorted(os.listdir(os.path.dirname(scratch.state_file)))
        assert leftovers == [".window-state.json"], leftovers

    def move_resize_close_then_restored(scratch):
        shell = Shell(display, binary, scratch.home)
        shell.window.settle()
        shell.window.move(150, 120)
        shell.window.resize(1000, 640)
        shell.window.settle()
        assert shell.close() == 0
        saved = scratch.read()["main"]
        assert (saved["x"], saved["y"], saved["width"], saved["height"]) == (150, 120, 1000, 640), saved

        again = Shell(display, binary, scratch.home)
        # Restored before it was shown, so the first place it appears is the saved one.
        assert again.window.frame_position() == (150, 120), again.window.frame_position()
        assert again.window.size() == (1000, 640), again.window.size()
        again.window.settle()
        assert again.window.frame_position() == (150, 120), "moved after the restore"
        # A move after the restore is tracked: the restored place becomes the previous one.
        again.window.move(300, 200)
        again.window.settle()
        assert again.close() == 0
        after = scratch.read()["main"]
        assert (after["x"], after["y"], after["prev_x"], after["prev_y"]) == (300, 200, 150, 120), after
        assert (after["width"], after["height"]) == (1000, 640), after

    def closed_maximized_then_placed_sized_and_maximized(scratch):
        shell = Shell(display, binary, scratch.home)
        shell.window.settle()
        shell.window.move(200, 150)
        shell.window.resize(900, 600)
        shell.window.settle()
        shell.window.toggle_maximize_by_title_bar()
        wait_for(shell.window.maximized, what="maximized")
        shell.window.settle()
        assert shell.close() == 0
        saved = scratch.read()["main"]
        assert saved["maximized"], saved
        assert (saved["width"], saved["height"]) == (900, 600), saved
        assert (saved["prev_x"], saved["prev_y"]) == (200, 150), saved

        again = Shell(display, binary, scratch.home)
        wait_for(again.window.maximized, what="maximized at start")
        again.window.settle()
        # Un-maximizing shows what was applied before maximizing: the place and the size.
        again.window.toggle_maximize_by_title_bar()
        wait_for(lambda: not again.window.maximized(), what="restored from maximized")
        wait_for(lambda: again.window.size() == (900, 600), what="size 900x600")
        wait_for(lambda: again.window.frame_position() == (200, 150), what="place 200,150")
        again.window.settle()
        assert again.close() == 0

    def position_outside_every_monitor_keeps_placement_takes_size(scratch):
        scratch.write({"main": record(900, 600, SCREEN[0] + 500, SCREEN[1] + 500, 40, 40)})
        shell = Shell(display, binary, scratch.home)
        shell.window.settle()
        x, y = shell.window.frame_position()
        assert 0 <= x < SCREEN[0] and 0 <= y < SCREEN[1], (x, y)
        assert (x, y) != (40, 40), "previous position applied"
        assert shell.window.size() == (900, 600), shell.window.size()
        assert shell.close() == 0

    def sigkill_leaves_the_file_unchanged(scratch):
        scratch.write({"main": record(1000, 700, 100, 100)})
        before = scratch.read_text()
        shell = Shell(display, binary, scratch.home)
        shell.window.settle()
        shell.window.move(400, 300)
        shell.window.resize(800, 500)
        shell.window.settle()
        shell.kill()
        assert scratch.read_text() == before
        assert sorted(os.listdir(os.path.dirname(scratch.state_file))) == [".window-state.json"]

    def corrupt_file_ignored_then_overwritten(scratch):
        # A record missing its last field, or a good record with trailing garbage: either
        # spoils the whole file.
        broken = dict(record(700, 500, 60, 60))
        del broken["fullscreen"]
        for text in (
            json.dumps({"main": broken}),
            json.dumps({"main": record(700, 500, 60, 60)}) + " x",
        ):
            scratch.write_text(text)
            shell = Shell(display, binary, scratch.home)
            shell.window.settle()
            assert shell.window.size() == CREATED_SIZE, shell.window.size()
            assert shell.close() == 0
            state = scratch.read()
            assert list(state) == ["main"], state
            assert (state["main"]["width"], state["main"]["height"]) == CREATED_SIZE, state

    try:
        cases = [
            ("first start creates one record", first_start_creates_one_record),
            ("move, resize, close, then restored", move_resize_close_then_restored),
            ("closed maximized: placed, sized, then maximized", closed_maximized_then_placed_sized_and_maximized),
            ("outside every monitor: placement kept, size taken",
             position_outside_every_monitor_keeps_placement_takes_size),
            ("SIGKILL leaves the file unchanged", sigkill_leaves_the_file_unchanged),
            ("corrupt file ignored, then overwritten", corrupt_file_ignored_then_overwritten),
        ]
        return run_cases([(name, in_scratch(case)) for name, case in cases])
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
