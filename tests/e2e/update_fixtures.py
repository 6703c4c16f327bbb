"""Fixtures for the update tests: packages signed with the real minisign tool, feeds served by
the test origin, a recording script that stands in for the AppImage, and a reader for what a
dialog shows (through the accessibility bus, the way a screen reader sees it)."""

import base64
import json
import os
import subprocess
import sys

from harness import ORIGIN, Route, stop_process, wait_for

FEED_PATH = "/downloads/desktop/latest.json"
RUNNING_VERSION = "0.2.6"
# The start-up question's window title (a regular expression for xdotool).
TITLE = "^Update available$"

# The key pair the test variant trusts; CTest passes its directory.
TEST_KEY_DIR = os.environ.get("ZARN_TEST_KEY_DIR", "")

HERE = os.path.dirname(os.path.abspath(__file__))
# The accessibility reader needs the system's Python with GObject introspection (python3-gi,
# gir1.2-atspi-2.0), whichever interpreter runs the tests.
SYSTEM_PYTHON = "/usr/bin/python3"


def secret_key():
    path = os.path.join(TEST_KEY_DIR, "zarn-test.key")
    if not os.path.exists(path):
        raise AssertionError(f"the test secret key {path} is missing (ZARN_TEST_KEY_DIR)")
    return path


def other_key(directory):
    """A fresh minisign key pair that the shell does not trust; returns the secret key path."""
    public, secret = os.path.join(directory, "other.pub"), os.path.join(directory, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    return secret


def sign(data, key, directory, name="package", comment=None):
    """The feed's signature text for `data`: Base64 of the .minisig file minisign writes, with
    minisign's own trusted comment (no version) unless `comment` is given."""
    path = os.path.join(directory, name)
    with open(path, "wb") as out:
        out.write(data)
    extra = ["-t", comment] if comment is not None else []
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", *extra], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20)
    with open(path + ".minisig", "rb") as sig:
        return base64.b64encode(sig.read()).decode()


def feed(version, url=None, signature=None, key="linux-x86_64-appimage", notes="Fixes and speed.",
         pub_date="2026-12-01T08:30:00Z"):
    document = {"version": version, "notes": notes, "pub_date": pub_date, "platforms": {}}
    if url is not None:
        document["platforms"][key] = {"url": url, "signature": signature}
    return document


def serve_feed(origin, document, status=200):
    body = json.dumps(document) if document is not None else ""
    origin.add_route(FEED_PATH, Route(body, "application/json", status))


def feed_requests(origin):
    return [path for path in origin.paths_requested() if path.split("?", 1)[0] == FEED_PATH]


def hostile_package(announced=None):
    """A handler for a package request that a careless or hostile server gives: with
    `announced`, a 2xx that claims that Content-Length, sends a few bytes and closes; without
    it, zero bytes with no length until the shell hangs up."""
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        if announced is None:
            handler.send_header("Connection", "close")
        else:
            handler.send_header("Content-Length", str(announced))
        handler.end_headers()
        handler.close_connection = True
        try:
            handler.wfile.write(b"#!/bin/sh\n")
            while announced is None:
                handler.wfile.write(bytes(1 << 16))
        except OSError:
            pass
    return answer


def answer(world, dialog, keys):
    """Answers the start-up question with `keys` (xdotool names) and waits until it is gone."""
    world.x(["xdotool", "windowactivate", "--sync", dialog], check=True)
    world.x(["xdotool", "key", "--clearmodifiers", *keys], check=True)
    wait_for(lambda: dialog not in world.find_windows(TITLE), timeout=10, what="the dialog to close")


class RecordingAppImage:
    """An executable file at APPIMAGE. Run, it appends "old <argc> <args>" to a record file; the
    package made by `new_program` appends "new <argc> <args>" instead, so the test sees which
    program the shell started, how often and with what arguments."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "Zarn.AppImage")
        self.record = os.path.join(directory, "started.txt")
        self.original = self.program("old")
        with open(self.path, "wb") as out:
            out.write(self.original)
        os.chmod(self.path, 0o755)

    def program(self, tag):
        return (f"#!/bin/sh\n"
                f"echo \"{tag} $# $*\" >> '{self.record}'\n").encode()

    def new_program(self):
        return self.program("new")

    def content(self):
        with open(self.path, "rb") as handle:
            return handle.read()

    def mode(self):
        return os.stat(self.path).st_mode & 0o7777

    def started(self):
        try:
            with open(self.record) as lines:
                return [line.rstrip("\n") for line in lines]
        except FileNotFoundError:
            return []


class SessionBus:
    """A private D-Bus session bus for the shells of one case, stopped with the case. Without
    one, the toolkit would start a session bus of its own for the display, which outlives the
    case. With accessibility on, the shell exposes its widgets on it (AT-SPI) and `dialog` lists
    what a dialog shows: its texts and its buttons."""

    def __init__(self, world):
        self.world = world
        # With the case's own HOME and runtime directory, so that what the bus starts (the
        # accessibility bus's socket, named after the display) is the case's own too.
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       env=world.base_env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       text=True, start_new_session=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise AssertionError("dbus-daemon gave no address")
        world._stack.append(self.stop)

    def env(self, accessibility=False):
        """The shell's environment additions: the bus, and the accessibility bridge if asked."""
        env = {"DBUS_SESSION_BUS_ADDRESS": self.address}
        if accessibility:
            env.update({"NO_AT_BRIDGE": None, "GNOME_ACCESSIBILITY": "1"})
        return env

    def read(self, *what):
        """What atspi_dialog.py prints for `what` (a dialog's text, or "--info-bar" and maybe
        a button to press), or an error."""
        env = self.world.base_env({"DBUS_SESSION_BUS_ADDRESS": self.address})
        done = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "atspi_dialog.py"), *what], env=env,
                              capture_output=True, text=True, timeout=20)
        if done.returncode != 0:
            raise AssertionError(done.stderr.strip() or f"nothing shows {what!r} yet")
        return json.loads(done.stdout)

    def dialog(self, title, timeout=15):
        """{"role", "texts", "buttons"} of the dialog that shows `title`, read over AT-SPI."""
        return wait_for(lambda: self.read(title), timeout=timeout, step=0.3,
                        what=f"dialog {title!r} on the accessibility bus")

    def press_in_info_bar(self, button):
        """Presses `button` of the info bar on screen, as assistive technology does."""
        self.read("--info-bar", button)

    def info_bar(self):
        """{"texts", "buttons"} of the info bar on screen, or None when none is."""
        try:
            return self.read("--info-bar")
        except AssertionError:
            return None

    def stop(self):
        # With its whole process group: what the bus started (the accessibility bus launcher
        # and its own bus) would otherwise outlive the case, bound to a display number that a
        # later case reuses.
        stop_process(self.daemon, group=True)
