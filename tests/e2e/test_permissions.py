"""End to end: the permission questions of the real shell (camera and microphone through the
engine's mock capture devices), the answers kept in the permission file across runs, frames
under the engine's Permissions Policy, and a page that asks a hundred times.

The shell is started without WebKitWebDriver: an automation session grants capture by itself,
so the page reports its answers to the origin (POST /report) instead."""

import json
import os
import time

from harness import ORIGIN, OriginServer, Route, free_port, run_cases, wait_for
from update_fixtures import SessionBus

CAMERA_QUESTION = "^Allow localhost to use your camera\\?$"
MICROPHONE_QUESTION = "^Allow localhost to use your microphone\\?$"


def capture_page(constraints, count=1):
    """A page that asks `count` times at once and reports each answer: "ok:<tracks>" or the
    error's name."""
    return f"""<!doctype html><title>Capture</title><script>
for (let i = 0; i < {count}; i++)
  navigator.mediaDevices.getUserMedia({json.dumps(constraints)}).then(
      s => {{ const n = s.getTracks().length; s.getTracks().forEach(t => t.stop()); report('ok:' + n); }},
      e => report(e.name));
function report(answer) {{ fetch('/report', {{method: 'POST', body: answer}}); }}
</script>"""


def reports(world):
    return [body.decode() for method, path, _, body in world.origin.requests if path == "/report"]


def wait_reports(world, count, what):
    return wait_for(lambda: len(reports(world)) >= count and reports(world), timeout=20,
                    what=f"{what} (reported: {reports(world)})")


def permission_file(world):
    return os.path.join(world.xdg["XDG_CONFIG_HOME"], world.identifier, ".permissions")


def read_text(path):
    with open(path) as text:
        return text.read()


def key(world, *names):
    for name in names:
        world.x(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(0.15)


def answer(world, pattern, keys):
    """Waits for the question, checks it belongs to the main window, and answers it."""
    dialog = wait_for(lambda: world.find_windows(pattern), timeout=15, what=f"the question {pattern}")[-1]
    transient = world.x(["xprop", "-id", dialog, "WM_TRANSIENT_FOR"]).strip().rsplit(" ", 1)[-1]
    assert int(transient, 16) == int(world.wait_for_window("^Zarn$")), transient
    world.x(["xdotool", "windowactivate", "--sync", dialog], check=True)
    time.sleep(0.3)
    key(world, *keys)
    wait_for(lambda: not world.find_windows(pattern), timeout=10, what="the question to close")


def start(world, page, bus=None):
    world.origin.add_page("/dashboard", page)
    world.origin.add_route("/report", Route("ok", "text/plain"))
    world.origin.requests.clear()
    shell = world.start_shell(bus.env(accessibility=True) if bus else None)
    world.wait_for_window("^Zarn$")
    return shell


def quit_shell(world, shell):
    window = world.wait_for_window("^Zarn$")
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    key(world, "ctrl+q")
    assert shell.wait(timeout=15) == 0, shell.stderr()


def camera_asked_once_and_remembered_across_runs(world):
    bus = SessionBus(world)
    shell = start(world, capture_page({"video": True}), bus)
    shown = bus.dialog("Allow localhost to use your camera?")
    assert shown["texts"][:2] == ["Allow localhost to use your camera?",
                                  "The answer is remembered for http://localhost:47300."], shown
    assert shown["buttons"] == ["Allow", "Deny"], shown
    answer(world, CAMERA_QUESTION, ["shift+Tab", "Return"])  # from the default, "Deny", to "Allow"
    assert wait_reports(world, 1, "the page's camera") == ["ok:1"]
    assert read_text(permission_file(world)) == "allow http://localhost:47300 camera\n"
    # Asked again in the same run (a reload): no question.
    key(world, "F5")
    wait_for(lambda: len(reports(world)) == 2, what="the answer after the reload")
    assert reports(world) == ["ok:1", "ok:1"] and not world.find_windows(CAMERA_QUESTION)
    quit_shell(world, shell)

    shell = start(world, capture_page({"video": True}))
    assert wait_reports(world, 1, "the camera in the next run") == ["ok:1"]
    assert not world.find_windows(CAMERA_QUESTION)
    quit_shell(world, shell)

    # Another power of the same page is a question of its own; Enter refuses, and that is kept too.
    shell = start(world, capture_page({"audio": True}))
    answer(world, MICROPHONE_QUESTION, ["Return"])
    assert wait_reports(world, 1, "the refused microphone") == ["NotAllowedError"]
    assert read_text(permission_file(world)) == ("allow http://localhost:47300 camera\n"
                                                 "deny http://localhost:47300 microphone\n")
    key(world, "F5")
    wait_for(lambda: len(reports(world)) == 2, what="the answer after the reload")
    assert reports(world) == ["NotAllowedError", "NotAllowedError"] and not world.find_windows(MICROPHONE_QUESTION)


FRAME = """<!doctype html><title>frame</title><script>
navigator.mediaDevices.getUserMedia({video: true}).then(
    s => { s.getTracks().forEach(t => t.stop()); report('ok'); }, e => report(e.name));
function report(answer) { fetch('http://localhost:47300/report', {method: 'POST', body: name + ' ' + answer}); }
</script>"""


def frames_get_a_power_only_when_the_page_delegates_it(world):
    os.makedirs(os.path.dirname(permission_file(world)), exist_ok=True)
    with open(permission_file(world), "w") as out:
        out.write("allow http://localhost:47300 camera\n")
    other = OriginServer(free_port())
    try:
        other.add_page("/frame", FRAME)
        frame = f"http://localhost:{other.port}/frame"
        start(world, "<!doctype html><title>framed</title>"
                     f"<iframe name='delegated' allow='camera' src='{frame}'></iframe>"
                     f"<iframe name='plain' src='{frame}'></iframe>")
        wait_reports(world, 2, "both frames' answers")
        assert sorted(reports(world)) == ["delegated ok", "plain NotAllowedError"], reports(world)
        assert not world.find_windows("^Allow ")
    finally:
        other.stop()


def corrupt_or_special_files_remember_nothing_and_floods_ask_once(world):
    path = permission_file(world)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("allow http://localhost:47300 microphone\nthis is not ours\n")
    # A hundred requests at once: one question, and every one of them gets its answer.
    shell = start(world, capture_page({"audio": True}, 100))
    answer(world, MICROPHONE_QUESTION, ["shift+Tab", "Return"])
    wait_reports(world, 100, "every request's answer")
    assert set(reports(world)) == {"ok:1"}, set(reports(world))
    assert read_text(path) == "allow http://localhost:47300 microphone\n"
    quit_shell(world, shell)

    # A FIFO in the file's place: read as nothing remembered, without hanging the start.
    os.remove(path)
    os.mkfifo(path)
    shell = start(world, capture_page({"audio": True}, 100))
    answer(world, MICROPHONE_QUESTION, ["Return"])
    wait_reports(world, 100, "every request's answer")
    assert set(reports(world)) == {"NotAllowedError"}, set(reports(world))
    quit_shell(world, shell)

    # Closing a question (Escape) refuses without remembering. Three questions in one load; the
    # engine keeps the page's refusal of a power for the rest of the load, so asking for it again
    # shows no fourth.
    os.remove(path)
    asking = """<!doctype html><title>asks</title><script>
function capture(kind) {
  return navigator.mediaDevices.getUserMedia(kind).then(s => { s.getTracks().forEach(t => t.stop()); return 'ok'; },
                                                          e => e.name);
}
function locate() {
  return new Promise(done => navigator.geolocation.getCurrentPosition(() => done('ok'), e => done('geo:' + e.code)));
}
async function run() {
  for (const ask of [() => capture({video: true}), () => capture({audio: true}), locate, locate]) report(await ask());
}
function report(answer) { fetch('/report', {method: 'POST', body: answer}); }
run();
</script>"""
    shell = start(world, asking)
    answered = set()
    for number in range(3):
        dialog = wait_for(lambda: set(world.find_windows("^Allow localhost")) - answered, timeout=15,
                          what=f"question {number + 1}").pop()
        world.x(["xdotool", "windowactivate", "--sync", dialog], check=True)
        time.sleep(0.3)
        key(world, "Escape")
        wait_for(lambda: dialog not in world.find_windows("^Allow localhost"), timeout=10,
                 what="the question to close")
        answered.add(dialog)
    wait_reports(world, 4, "every request's answer")
    assert reports(world) == ["NotAllowedError", "NotAllowedError", "geo:1", "geo:1"], reports(world)
    assert not world.find_windows("^Allow localhost")
    quit_shell(world, shell)
    assert not os.path.exists(path)


run_cases([camera_asked_once_and_remembered_across_runs, frames_get_a_power_only_when_the_page_delegates_it,
           corrupt_or_special_files_remember_nothing_and_floods_ask_once])
