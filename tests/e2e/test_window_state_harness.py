"""A display with a window manager and the shell binary on it, for the window-state and
appearance tests: Xvfb, openbox, xdotool and xprop, all bounded in time."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

SCREEN = (1920, 1080)


def wait_for(predicate, timeout=10.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


class Display:
    """Xvfb on a free display number, with openbox managing it."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as reader:
            number = reader.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.openbox = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(["xprop", "-root"], check=False),
                 what="openbox")

    def run(self, args, check=True):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed: {result.stderr}")
        return result.stdout

    def close(self):
        for process in (self.openbox, self.xvfb):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Window:
    """The shell's main window as the X server and the window manager see it."""

    def __init__(self, display, window_id):
        self.display = display
        self.id = window_id

    def _extents(self):
        out = self.display.run(["xprop", "-id", self.id, "_NET_FRAME_EXTENTS"], check=False)
        if "=" not in out:
            return None
        return [int(v) for v in out.split("=", 1)[1].split(",")]

    def client(self):
        """(x, y, width, height) of the client area on the screen."""
        out = self.display.run(["xwininfo", "-id", self.id])
        fields = {}
        for line in out.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def frame_position(self):
        """Top-left corner of the window manager's frame: what the shell stores as x, y."""
        left, _right, top, _bottom = wait_for(self._extents, what="frame extents")
        x, y, _w, _h = self.client()
        return (x - left, y - top)

    def size(self):
        return self.client()[2:]

    def states(self):
        return self.display.run(["xprop", "-id", self.id, "_NET_WM_STATE"], check=False)

    def maximized(self):
        states = self.states()
        return "_NET_WM_STATE_MAXIMIZED_VERT" in states and "_NET_WM_STATE_MAXIMIZED_HORZ" in states

    def settle(self, seconds=0.6):
        """Lets the window system and the shell finish answering the last change."""
        time.sleep(seconds)

    def move(self, x, y):
        """Moves the frame's corner to (x, y). The shell's windows have north-west gravity, so
        the window manager takes a requested position as the frame's corner."""
        self.display.run(["xdotool", "windowmove", self.id, str(x), str(y)])
        wait_for(lambda: self.frame_position() == (x, y), what=f"window at {x},{y}")

    def resize(self, width, height):
        self.display.run(["xdotool", "windowsize", self.id, str(width), str(height)])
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
        _l, _r, top, _b = self._extents()
        self.display.run(["xdotool", "mousemove", str(x + width // 2), str(y + top // 2),
                          "click", "--repeat", "2", "--delay", "80", "1"])

    def close_by_window_manager(self):
        """Alt+F4 on the active window: openbox asks the client to close (WM_DELETE_WINDOW)."""
        self.display.run(["xdotool", "windowactivate", "--sync", self.id])
        self.display.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])


class Shell:
    """One run of the shell binary with its own configuration, data and cache directories."""

    def __init__(self, display, binary, home, extra_env=None):
        self.display = display
        env = dict(display.env)
        env.update({"XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_DATA_HOME": os.path.join(home, "data"),
                    "XDG_CACHE_HOME": os.path.join(home, "cache"),
                    "HOME": home,
                    "WEBKIT_DISABLE_DMABUF_RENDERER": "1"})
        env.pop("APPDIR", None)
        env.pop("APPIMAGE", None)
        env.update(extra_env or {})
        before = set(self._visible_ids())
        self.process = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.window = Window(display, wait_for(lambda: self._new_window(before), timeout=20,
                                               what="the shell's window"))

    def _visible_ids(self):
        out = self.display.run(["xdotool", "search", "--onlyvisible", "--name", "^Zarn$"], check=False)
        return out.split()

    def _new_window(self, before):
        if self.process.poll() is not None:
            raise AssertionError(f"shell exited early with {self.process.returncode}: {self.process.stderr.read()}")
        ids = [w for w in self._visible_ids() if w not in before]
        return ids[0] if ids else None

    def wait(self, timeout=15):
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the shell did not end")
        self.stderr = self.process.stderr.read()
        return self.process.returncode

    def close(self):
        self.window.close_by_window_manager()
        return self.wait()

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=10)
        self.process.stderr.close()
        self.process.stdout.close()


class Scratch:
    """A fresh home directory per case, and the state file's place inside it."""

    def __init__(self, identifier):
        self.home = tempfile.mkdtemp(prefix="zarn-e2e-window-")
        self.state_file = os.path.join(self.home, "config", identifier, ".window-state.json")

    def read_text(self):
        with open(self.state_file, "rb") as handle:
            return handle.read().decode()

    def read(self):
        return json.loads(self.read_text())

    def write_text(self, text):
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w") as handle:
            handle.write(text)

    def write(self, state):
        self.write_text(json.dumps(state, indent=2))

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True, decorated=True,
           fullscreen=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": visible, "decorated": decorated, "fullscreen": fullscreen}


def run_cases(cases):
    """Runs each (name, function) case; prints a line per case; returns the exit status."""
    failed = 0
    for name, case in cases:
        started = time.monotonic()
        try:
            case()
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception as error:  # noqa: BLE001 - every failure is reported the same way
            failed += 1
            print(f"FAIL {name}: {type(error).__name__}: {error}", flush=True)
    print(f"{len(cases) - failed} of {len(cases)} cases passed", flush=True)
    return 1 if failed else 0
