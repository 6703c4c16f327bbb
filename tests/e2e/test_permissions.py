"""End to end: the questions for location, camera, microphone and clipboard reading on the real
shell (the test variant, service origin http://localhost:47300, with the engine's mock capture
devices) under Xvfb with openbox. The question is a real GTK dialog answered with xdotool; the
answers are kept in the configuration folder's .permissions file."""

import json
import os
import time

from harness import ORIGIN, OriginServer, run_cases, wait_for

FOREIGN_PORT = 47301
FOREIGN = f"http://localhost:{FOREIGN_PORT}"
QUESTION = "^Allow localhost:47300 to "

# What the page asks for. Each answer is posted to the origin's /report as {name, value}; a
# frame from another origin posts its answers to the page, which reports them. The pages ask on
# their own, not through WebDriver: under automation the engine grants its mock capture devices
# without asking anyone.
ASK = """
window.ask = function (name, kind) {
  const media = {cam: {video: true}, mic: {audio: true}, cammic: {video: true, audio: true}}[kind];
  let asked;
  if (kind === 'geo') {
    asked = new Promise(done => navigator.geolocation.getCurrentPosition(() => done('position'),
                                                                           e => done('error ' + e.code)));
  } else if (media) {
    asked = navigator.mediaDevices.getUserMedia(media).then(s => 'tracks ' + s.getTracks().length, e => e.name);
  } else {
    asked = navigator.clipboard.readText().then(() => 'read', e => e.name);
  }
  return asked.then(value => { report(name, value); return value; });
};
window.report = function (name, value) {
  if (parent !== window) {
    parent.postMessage({name, value}, '*');
  } else {
    fetch('/report', {method: 'POST', body: JSON.stringify({name, value})});
  }
};
addEventListener('message', e => report(e.data.name, e.data.value));
"""


def page(script="", body=""):
    return f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>Permissions</title>
<script>{ASK}</script></head><body style="margin:0">{body}<script>{script}</script></body></html>"""


FRAME = page("""const query = new URLSearchParams(location.search);
ask(query.get('name'), query.get('kind'));""")

PASTE_BUTTON = '<button style="width:600px;height:400px" onclick="ask(\'clip\', \'clip\')">Paste</button>'


def permission_file(world):
    return os.path.join(world.xdg["XDG_CONFIG_HOME"], world.identifier, ".permissions")


def saved(world):
    with open(permission_file(world)) as text:
        return text.read()


def questions(world):
    return world.find_windows(QUESTION)


def wait_question(world, what):
    return world.wait_for_window(QUESTION + what)


def activate(world, window):
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    time.sleep(0.3)


def answer(world, dialog, keys):
    """Answers the question with `keys`: "Return" takes the default, Block; "Right" then
    "Return" moves to Allow and presses it."""
    activate(world, dialog)
    for name in keys:
        world.x(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(0.1)
    wait_for(lambda: dialog not in questions(world), timeout=10, what="the question to close")


ALLOW = ["Right", "Return"]
BLOCK = ["Return"]


def reports(world):
    return [tuple(json.loads(body).values()) for method, path, _, body in world.origin.requests
            if method == "POST" and path == "/report"]


def wait_reports(world, count, timeout=15):
    return wait_for(lambda: len(found := reports(world)) >= count and found, timeout=timeout,
                    what=f"{count} answers reported by the page (so far {reports(world)})")


def no_question_for(world, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert not questions(world), "a question was shown"
        time.sleep(0.1)


def start(world, dashboard):
    world.origin.add_page("/dashboard", dashboard)
    return world.start_shell()


# The page's permission query first, then the request.
QUERY_THEN_LOCATION = """navigator.permissions.query({name: 'geolocation'})
  .then(status => report('query', status.state)).then(() => ask('geo', 'geo'));"""


def location_is_asked_once_and_the_answer_kept_across_a_restart(world):
    shell = start(world, page(QUERY_THEN_LOCATION))
    dialog = wait_question(world, "use your location\\?$")
    main = world.wait_for_window("^Zarn$")
    transient = world.x(["xprop", "-id", dialog, "WM_TRANSIENT_FOR"]).strip().rsplit(" ", 1)[-1]
    assert int(transient, 16) == int(main), (transient, main)
    answer(world, dialog, ALLOW)
    # Allowed: the engine then asks the system's location service, which this machine lacks
    # (2, position unavailable); a refusal would be 1.
    assert wait_reports(world, 2) == [("query", "prompt"), ("geo", "error 2")]
    assert saved(world) == f"{ORIGIN} geolocation allow\n"
    # Reloaded, the page asks again and is answered from memory.
    activate(world, main)
    world.x(["xdotool", "key", "--clearmodifiers", "F5"], check=True)
    assert wait_reports(world, 4)[2:] == [("query", "granted"), ("geo", "error 2")]
    assert not questions(world)
    assert world.close_and_wait(shell, main) == 0, shell.stderr()

    shell = world.start_shell()
    assert wait_reports(world, 6)[4:] == [("query", "granted"), ("geo", "error 2")]
    no_question_for(world, 1)
    assert "permission" not in shell.stderr(), shell.stderr()


def block_is_the_default_and_each_power_is_remembered(world):
    start(world, page("""(async () => {
      await ask('camera', 'cam');
      await ask('camera again', 'cam');
      await ask('both', 'cammic');
      await ask('microphone', 'mic');
    })();"""))
    answer(world, wait_question(world, "use your camera\\?$"), BLOCK)
    # The camera's answer is remembered, and a request for camera and microphone together is
    # denied by the blocked camera without a question.
    assert wait_reports(world, 3) == [("camera", "NotAllowedError"), ("camera again", "NotAllowedError"),
                                      ("both", "NotAllowedError")]
    # The microphone alone is still open; allowed, the mock microphone gives one track.
    answer(world, wait_question(world, "use your microphone\\?$"), ALLOW)
    assert wait_reports(world, 4)[3] == ("microphone", "tracks 1")
    assert saved(world) == f"{ORIGIN} camera block\n{ORIGIN} microphone allow\n"


def camera_and_microphone_in_one_question(world):
    start(world, page("ask('both', 'cammic');"))
    answer(world, wait_question(world, "use your camera and microphone\\?$"), ALLOW)
    assert wait_reports(world, 1) == [("both", "tracks 2")]
    assert saved(world) == f"{ORIGIN} camera allow\n{ORIGIN} microphone allow\n"


def clipboard_reading_is_asked_on_a_click(world):
    start(world, page(body=PASTE_BUTTON))
    main = world.wait_for_window("^Zarn$")
    activate(world, main)
    world.x(["xdotool", "mousemove", "--window", main, "100", "100", "click", "1"], check=True)
    answer(world, wait_question(world, "read your clipboard\\?$"), ALLOW)
    assert wait_reports(world, 1) == [("clip", "read")]
    assert saved(world) == f"{ORIGIN} clipboard-read allow\n"


def foreign_frames_get_a_power_only_when_the_page_delegates_it(world):
    foreign = OriginServer(port=FOREIGN_PORT)
    world._stack.append(foreign.stop)
    foreign.add_page("/frame", FRAME)
    frame = f"{FOREIGN}/frame?name={{}}&kind={{}}"
    # Without allow= the engine's Permissions Policy refuses the frames before the shell hears
    # of them. Once both have answered, the page delegates the camera to a third frame with
    # allow=: its request is the page's, and the question names the service.
    start(world, page(f"""
      const got = new Set();
      addEventListener('message', e => {{
        got.add(e.data.name);
        if (got.has('geo') && got.has('cam') && !got.has('added')) {{
          got.add('added');
          setTimeout(() => document.body.insertAdjacentHTML('beforeend',
            '<iframe allow="camera" src="{frame.format('delegated', 'cam')}"></iframe>'), 1500);
        }}
      }});""", f'<iframe src="{frame.format("geo", "geo")}"></iframe><iframe src="{frame.format("cam", "cam")}"></iframe>'))
    assert sorted(wait_reports(world, 2)) == [("cam", "NotAllowedError"), ("geo", "error 1")]
    no_question_for(world, 1)
    assert not os.path.exists(permission_file(world))
    answer(world, wait_question(world, "use your camera\\?$"), ALLOW)
    assert wait_reports(world, 3)[2] == ("delegated", "tracks 1")


CLIPBOARD_FRAME = page(body='<button style="width:600px;height:400px" '
                            'onclick="ask(new URLSearchParams(location.search).get(\'name\'), \'clip\')">Paste</button>')


def foreign_frames_never_read_the_clipboard(world):
    # The engine's Permissions Policy does not cover reading the clipboard: the shell places
    # the press that allowed the read, and a frame of another origin is refused, delegated or not.
    foreign = OriginServer(port=FOREIGN_PORT)
    world._stack.append(foreign.stop)
    foreign.add_page("/frame", CLIPBOARD_FRAME)
    style = 'style="position:absolute;left:0;top:0;width:700px;height:450px;border:0"'
    shell = start(world, page(body=f'<iframe {style} src="{FOREIGN}/frame?name=plain"></iframe>'))
    main = world.wait_for_window("^Zarn$")
    time.sleep(1)
    click_page(world, main)
    assert wait_reports(world, 1) == [("plain", "NotAllowedError")]
    no_question_for(world, 1)
    world.origin.add_page("/dashboard", page(
        body=f'<iframe allow="clipboard-read" {style} src="{FOREIGN}/frame?name=delegated"></iframe>'))
    activate(world, main)
    world.x(["xdotool", "key", "--clearmodifiers", "F5"], check=True)
    wait_for(lambda: world.origin.paths_requested().count("/dashboard") == 2, what="the reload")
    time.sleep(1)
    click_page(world, main)
    assert wait_reports(world, 2)[1] == ("delegated", "NotAllowedError")
    no_question_for(world, 1)
    assert not os.path.exists(permission_file(world))
    assert shell.running()


HUNDRED_PASTES = ('<button style="width:600px;height:400px" '
                  'onclick="for (let i = 0; i < 100; ++i) ask(\'clip \' + i, \'clip\')">Paste</button>')


def limit_lines(shell):
    return [line for line in shell.stderr().splitlines() if "permission requests" in line]


def click_page(world, main):
    activate(world, main)
    world.x(["xdotool", "mousemove", "--window", main, "100", "100", "click", "1"], check=True)


def a_hundred_requests_get_one_question_per_page_load(world):
    # The engine itself answers a document's repeated requests for the camera or the location
    # once it has one answer; a read of the clipboard asks anew on every click, so it shows the
    # shell's own limit.
    shell = start(world, page(body=HUNDRED_PASTES))
    main = world.wait_for_window("^Zarn$")
    click_page(world, main)
    dialog = wait_question(world, "read your clipboard\\?$")
    # Only ever one question on screen for the hundred requests.
    for _ in range(10):
        assert questions(world) == [dialog], questions(world)
        time.sleep(0.1)
    # Closed without an answer: nothing is remembered, and this page load's further requests
    # are denied without another question; stderr says so once.
    activate(world, dialog)
    world.x(["xdotool", "key", "--clearmodifiers", "Escape"], check=True)
    assert sorted(wait_reports(world, 100)) == sorted((f"clip {i}", "NotAllowedError") for i in range(100))
    click_page(world, main)
    assert sorted(wait_reports(world, 200)[100:]) == sorted((f"clip {i}", "NotAllowedError") for i in range(100))
    no_question_for(world, 0.5)
    assert not os.path.exists(permission_file(world))
    expected = f"permission requests from {ORIGIN} limited to one question per power and page load"
    assert limit_lines(shell) == [expected], limit_lines(shell)

    # The next page load may ask once more; allowed, all hundred reads go through.
    activate(world, main)
    world.x(["xdotool", "key", "--clearmodifiers", "F5"], check=True)
    wait_for(lambda: world.origin.paths_requested().count("/dashboard") == 2, what="the reload")
    time.sleep(0.5)
    click_page(world, main)
    answer(world, wait_question(world, "read your clipboard\\?$"), ALLOW)
    assert sorted(wait_reports(world, 300)[200:]) == sorted((f"clip {i}", "read") for i in range(100))
    no_question_for(world, 0.5)
    assert saved(world) == f"{ORIGIN} clipboard-read allow\n"
    # The allowed load held nothing back: still the one line.
    assert limit_lines(shell) == [expected], limit_lines(shell)


def a_corrupt_file_remembers_nothing_and_is_replaced(world):
    path = permission_file(world)
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as corrupt:
        corrupt.write(f"{ORIGIN} camera allow\n{ORIGIN} geolocation perhaps\n")
    start(world, page("ask('camera', 'cam');"))
    answer(world, wait_question(world, "use your camera\\?$"), BLOCK)
    assert wait_reports(world, 1) == [("camera", "NotAllowedError")]
    assert saved(world) == f"{ORIGIN} camera block\n"


CASES = [
    location_is_asked_once_and_the_answer_kept_across_a_restart,
    block_is_the_default_and_each_power_is_remembered,
    camera_and_microphone_in_one_question,
    clipboard_reading_is_asked_on_a_click,
    foreign_frames_get_a_power_only_when_the_page_delegates_it,
    foreign_frames_never_read_the_clipboard,
    a_hundred_requests_get_one_question_per_page_load,
    a_corrupt_file_remembers_nothing_and_is_replaced,
]

if __name__ == "__main__":
    run_cases(CASES)
