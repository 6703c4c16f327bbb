"""End to end: the Web Notification API on the real shell, with a stand-in for the desktop's
notification service on a private session bus (tests/support/notifications)."""

import json
import os
import subprocess
import time

from harness import ORIGIN, OriginServer, free_port, run_cases, stop_process, wait_for
from update_fixtures import SYSTEM_PYTHON, SessionBus

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(HERE, "..", "support", "notifications", "fake_notifications.py")

# The engine passes a request on only when the user asked for it: a button, clicked for real.
ASKING_PAGE = """<!doctype html><title>asks</title><body style="margin:0">
<button id="ask" style="width:400px;height:300px">Allow notifications</button><script>
window.answers = [];
document.getElementById('ask').onclick = () => Notification.requestPermission().then(
    answer => (parent === window ? window : parent).postMessage([answer, Notification.permission], '*'));
addEventListener('message', e => window.answers.push(e.data));
</script>"""


def click_page_at(world, window, x, y):
    info = world.x(["xwininfo", "-id", window])
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    world.x(["xdotool", "mousemove", str(int(fields["Absolute upper-left X"]) + x),
             str(int(fields["Absolute upper-left Y"]) + y), "click", "1"], check=True)


class Notifications:
    """The stand-in service on the case's own bus, and what it was given."""

    def __init__(self, world):
        self.bus = SessionBus(world)
        self.world = world
        self.path = os.path.join(world.home, "notifications.jsonl")
        env = world.base_env({"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        self.process = subprocess.Popen([SYSTEM_PYTHON, STAND_IN, self.path], env=env, stdout=subprocess.PIPE,
                                        text=True)
        world._stack.append(lambda: stop_process(self.process))
        if self.process.stdout.readline().strip() != "ready":
            raise AssertionError("the stand-in notification service did not start")

    def calls(self, name=None):
        try:
            with open(self.path) as lines:
                calls = [json.loads(line) for line in lines]
        except FileNotFoundError:
            return []
        return [call for call in calls if name is None or call["call"] == name]

    def user(self, method, notification_id):
        env = self.world.base_env({"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                        "/org/freedesktop/Notifications", "--method", f"org.zarn.TestNotifications.{method}",
                        str(notification_id)], env=env, check=True, capture_output=True, timeout=10)


def active_window(world):
    return int(world.x(["xdotool", "getactivewindow"]).strip() or 0)


def service_page_notifies_and_a_click_comes_back(world):
    notifications = Notifications(world)
    driver = world.start_session(notifications.bus.env())
    driver.set_timeouts(script=20000)
    world.origin.add_page("/asks", ASKING_PAGE)
    driver.navigate(f"{ORIGIN}/asks")
    window = world.wait_for_window("^Zarn$")
    assert driver.execute("return Notification.permission") == "granted"
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    click_page_at(world, window, 100, 100)
    answers = wait_for(lambda: driver.execute("return window.answers"), what="the page's answer")
    assert answers == [["granted", "granted"]], answers

    driver.execute("window.clicks = 0; window.shown = new Notification('Build finished', "
                   "{body: 'All 12 checks passed.'}); window.shown.onclick = () => { window.clicks += 1; };")
    notify = wait_for(lambda: notifications.calls("Notify"), what="the notification on the bus")[0]
    assert notify["summary"] == "Build finished" and notify["body"] == "All 12 checks passed.", notify
    assert notify["app_name"] == "Zarn", notify
    assert notify["hints"] == {"desktop-entry": world.identifier}, notify
    assert "default" in notify["actions"][::2], notify

    # A click on it raises the window and reaches the page.
    world.x(["xdotool", "windowminimize", "--sync", window], check=True)
    wait_for(lambda: active_window(world) != int(window), what="the window to be minimized")
    notifications.user("Click", notify["id"])
    wait_for(lambda: driver.execute("return window.clicks") == 1, what="the page's click event")
    wait_for(lambda: active_window(world) == int(window), what="the window to be raised")

    # close() from the page withdraws it.
    driver.execute("window.shown.close()")
    wait_for(lambda: notifications.calls("CloseNotification"), what="the notification withdrawn")
    assert notifications.calls("CloseNotification") == [{"call": "CloseNotification", "id": notify["id"]}]


def foreign_frames_are_denied_and_floods_are_cut(world):
    other = OriginServer(free_port())
    try:
        other.add_page("/asks", ASKING_PAGE)
        world.origin.add_page("/framed", "<!doctype html><title>framed</title><body style='margin:0'><script>"
                              "window.answers = []; addEventListener('message', e => window.answers.push(e.data));"
                              "</script><iframe style='border:0;width:400px;height:300px' "
                              f"src='http://localhost:{other.port}/asks'></iframe>")
        notifications = Notifications(world)
        driver = world.start_session(notifications.bus.env())
        driver.navigate(f"{ORIGIN}/framed")
        window = world.wait_for_window("^Zarn$")
        world.x(["xdotool", "windowactivate", "--sync", window], check=True)
        time.sleep(0.5)
        click_page_at(world, window, 100, 100)  # on the frame's button
        answers = wait_for(lambda: driver.execute("return window.answers"), what="the frame's answer")
        # Refused; the engine keeps no answer for the frame, so it may ask again and be refused again.
        assert answers == [["denied", "default"]], answers
        # The page around it keeps its grant.
        assert driver.execute("return Notification.permission") == "granted"

        # A thousand at once: the first twenty are shown, the rest dropped with one line.
        driver.execute("for (let i = 0; i < 1000; i++) new Notification('n' + i);")
        wait_for(lambda: len(notifications.calls("Notify")) >= 20, what="the first twenty")
        time.sleep(1.0)
        shown = [call["summary"] for call in notifications.calls("Notify")]
        assert shown == [f"n{i}" for i in range(20)], shown
        stderr = world.driver_shell_stderr()
        assert stderr.count("too many notifications from one page load") == 1, stderr
        # A new page load has a budget of its own.
        driver.navigate(f"{ORIGIN}/framed")
        driver.execute("new Notification('after the reload')")
        wait_for(lambda: notifications.calls("Notify")[-1]["summary"] == "after the reload", what="the next load's")
    finally:
        other.stop()


run_cases([service_page_notifies_and_a_click_comes_back, foreign_frames_are_denied_and_floods_are_cut])
