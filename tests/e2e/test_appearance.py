"""End to end: the real shell follows the desktop's colour scheme from a settings portal.

Run under dbus-run-session, with ZARN_FAKE_PORTAL naming the fake settings portal. The fake
portal on the private session bus starts light or dark and switches; the shell's page (the
test origin's /dashboard) reports what matchMedia('(prefers-color-scheme: dark)') says at
load and at every change.
"""

import os
import queue
import subprocess

from harness import run_cases
from test_window_state_geometry import close, start

PAGE = """<!doctype html>
<title>Appearance probe</title>
<script>
  const query = matchMedia('(prefers-color-scheme: dark)');
  const report = (when) => fetch('/report?' + when + '=' + query.matches, {method: 'POST'});
  report('load');
  query.addEventListener('change', () => report('change'));
</script>
<p>appearance probe</p>
"""


class Reports:
    """What the page reported, in order."""

    def __init__(self, world):
        self.items = queue.Queue()
        world.origin.add_page("/dashboard", PAGE)
        world.origin.add_handler("/report", self._handle)

    def _handle(self, request):
        self.items.put(request.path.split("?", 1)[1])
        request.send_response(204)
        request.send_header("Content-Length", "0")
        request.end_headers()

    def next(self, timeout=15):
        try:
            return self.items.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the page reported nothing") from None


class Portal:
    """The fake settings portal; each change is acknowledged once it has been emitted."""

    def __init__(self, world, scheme):
        self.process = subprocess.Popen([os.environ["ZARN_FAKE_PORTAL"], str(scheme)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        world._stack.append(self.close)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            raise AssertionError(f"fake portal said {line!r}")

    def change(self, scheme):
        self.process.stdin.write(f"{scheme}\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().strip()
        assert line == f"changed {scheme}", line

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=10)


def on_the_bus():
    # The harness keeps the shell off the caller's session bus; these cases hand it the
    # private one that dbus-run-session made for this test.
    return {"DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"]}


def light_desktop_switches_to_dark_and_back(world):
    reports = Reports(world)
    portal = Portal(world, 2)
    shell, window = start(world, on_the_bus())
    assert reports.next() == "load=false"
    portal.change(1)
    assert reports.next() == "change=true"
    portal.change(2)
    assert reports.next() == "change=false"
    assert close(world, shell, window) == 0, shell.stderr()


def dark_desktop_at_start(world):
    reports = Reports(world)
    Portal(world, 1)
    shell, window = start(world, on_the_bus())
    # The portal is read without blocking start-up: the page may load before the answer.
    first = reports.next()
    if first == "load=false":
        assert reports.next() == "change=true"
    else:
        assert first == "load=true", first
    assert close(world, shell, window) == 0, shell.stderr()


def no_portal_keeps_the_default_quietly(world):
    reports = Reports(world)
    shell, window = start(world, on_the_bus())
    assert reports.next() == "load=false"
    assert close(world, shell, window) == 0, shell.stderr()
    stderr = shell.stderr().lower()
    assert "portal" not in stderr and "color-scheme" not in stderr, stderr


def no_session_bus_keeps_the_default_quietly(world):
    reports = Reports(world)
    shell, window = start(world)
    assert reports.next() == "load=false"
    assert close(world, shell, window) == 0, shell.stderr()
    assert "portal" not in shell.stderr().lower(), shell.stderr()


if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not os.environ.get("ZARN_FAKE_PORTAL"):
    raise SystemExit("run under dbus-run-session with ZARN_FAKE_PORTAL set")

run_cases([
    light_desktop_switches_to_dark_and_back,
    dark_desktop_at_start,
    no_portal_keeps_the_default_quietly,
    no_session_bus_keeps_the_default_quietly,
])
