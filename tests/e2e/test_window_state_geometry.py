"""Window geometry as the X server and openbox see it, and the window-state file of a World,
for the window-state tests."""

import json
import os
import time

from harness import wait_for


class Geometry:
    """One top-level window of the shell: its frame, client area and window-manager state."""

    def __init__(self, world, window):
        self.world = world
        self.id = window

    def _extents(self):
        out = self.world.x(["xprop", "-id", self.id, "_NET_FRAME_EXTENTS"])
        if "=" not in out:
            return None
        return [int(v) for v in out.split("=", 1)[1].split(",")]

    def _client(self):
        info = self.world.x(["xwininfo", "-id", self.id])
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]))

    def frame_position(self):
        """Top-left corner of openbox's frame around the window: what the shell stores as x, y."""
        left, _right, top, _bottom = wait_for(self._extents, what="frame extents")
        x, y = self._client()
        return (x - left, y - top)

    def size(self):
        return self.world.window_size(self.id)

    def maximized(self):
        states = self.world.x(["xprop", "-id", self.id, "_NET_WM_STATE"])
        return "_NET_WM_STATE_MAXIMIZED_VERT" in states and "_NET_WM_STATE_MAXIMIZED_HORZ" in states

    def fullscreen(self):
        return "_NET_WM_STATE_FULLSCREEN" in self.world.x(["xprop", "-id", self.id, "_NET_WM_STATE"])

    def frame_extents(self):
        return wait_for(self._extents, what="frame extents")

    @staticmethod
    def settle(seconds=0.6):
        """Lets the window system and the shell finish answering the last change."""
        time.sleep(seconds)

    def move(self, x, y):
        """Moves the frame's corner to (x, y). The shell's windows have north-west gravity, so
        openbox takes a requested position as the frame's corner."""
        self.world.x(["xdotool", "windowmove", self.id, str(x), str(y)], check=True)
        wait_for(lambda: self.frame_position() == (x, y), what=f"window at {x},{y}")

    def resize(self, width, height):
        self.world.x(["xdotool", "windowsize", self.id, str(width), str(height)], check=True)
        wait_for(lambda: self.size() == (width, height), what=f"size {width}x{height}")

    def place(self, x, y, width, height):
        """Waits for the window to settle, moves and resizes it, and lets it settle again."""
        self.settle()
        self.move(x, y)
        self.resize(width, height)
        self.settle()

    def toggle_maximize_by_title_bar(self):
        """Double-clicks the title bar, openbox's own maximize gesture."""
        x, y = self.frame_position()
        width = self.size()[0]
        _left, _right, top, _bottom = self._extents()
        self.world.x(["xdotool", "mousemove", str(x + width // 2), str(y + top // 2),
                      "click", "--repeat", "2", "--delay", "80", "1"], check=True)


class StateFile:
    """The window-state file in a World's configuration directory."""

    def __init__(self, world):
        self.path = os.path.join(world.xdg["XDG_CONFIG_HOME"], world.identifier, ".window-state.json")

    def exists(self):
        return os.path.exists(self.path)

    def text(self):
        with open(self.path, "rb") as handle:
            return handle.read().decode()

    def read(self):
        return json.loads(self.text())

    def write_text(self, text):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as handle:
            handle.write(text)

    def write(self, state):
        self.write_text(json.dumps(state, indent=2))

    def directory_entries(self):
        return sorted(os.listdir(os.path.dirname(self.path)))


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True, decorated=True,
           fullscreen=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": visible, "decorated": decorated, "fullscreen": fullscreen}


def start(world, extra_env=None):
    """Starts the shell; returns the process and the geometry of its new main window."""
    before = set(world.find_windows("^Zarn$"))
    shell = world.start_shell(extra_env)

    def new_window():
        if not shell.running():
            raise AssertionError(f"the shell ended early: {shell.stderr()}")
        fresh = [w for w in world.find_windows("^Zarn$") if w not in before]
        return fresh[0] if fresh else None

    return shell, Geometry(world, wait_for(new_window, timeout=20, what="the shell's window"))


def close(world, shell, window):
    """Closes the window through openbox and waits for the shell to end; returns its status."""
    return world.close_and_wait(shell, window.id)
