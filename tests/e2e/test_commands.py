"""End to end: the page services and the shell's commands in the real shell (test variant)
under Xvfb with openbox, called from the web-app page and from the shell's own placeholder
page, with the native GTK dialogs answered through xdotool."""

import base64
import json
import os
import subprocess
import threading
import time

from harness import ORIGIN, Route, Skip, WebDriverError, run_cases, wait_for

PLACEHOLDER = "shell://localhost/index.html"

# Runs one command through the page's bridge and reports how its promise settled.
INVOKE = """
const done = arguments[arguments.length - 1];
window.__BRIDGE_INTERNALS__.invoke(arguments[0], arguments[1]).then(
    (value) => done({ok: value === undefined ? null : value}),
    (error) => done({rejected: error}));
"""


class Call:
    """A command running in the page while the test answers its dialog."""

    def __init__(self, driver, command, args):
        self.result = None
        self.failure = None

        def run():
            try:
                self.result = driver.execute_async(INVOKE, command, args)
            except Exception as error:  # the driver's own failure, reported by value()
                self.failure = error

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def value(self, timeout=30):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the command did not answer"
        if self.failure:
            raise self.failure
        return self.result


def session(world, url=None, extra_env=None):
    driver = world.start_session(extra_env)
    driver.set_timeouts(script=60000)
    if url:
        driver.navigate(url)
        wait_for(lambda: driver.execute("return document.readyState") == "complete", what="the page")
    return driver


def call(driver, command, args=None):
    return driver.execute_async(INVOKE, command, args if args is not None else {})


def answer(world, title, *keys, text=None):
    """Activates the new window named exactly `title` and types into it."""
    window = world.wait_for_window(f"^{title}$")
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    time.sleep(0.3)
    for key in keys:
        if key == "TEXT":
            world.x(["xdotool", "type", "--delay", "10", text], check=True)
            time.sleep(0.2)
        else:
            world.x(["xdotool", "key", key], check=True)
            time.sleep(0.15)
    return window


def no_window(world, title, seconds=1.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert world.find_windows(f"^{title}$") == [], f"a window {title!r} appeared"
        time.sleep(0.05)


# --- the web-app page ------------------------------------------------------------------------

def webapp_page_gets_version_and_opener(world):
    driver = session(world)
    assert call(driver, "plugin:app|version") == {"ok": "0.2.6"}
    assert call(driver, "plugin:opener|open_url", {"url": "https://example.org/a/b?q=1"}) == {"ok": None}
    wait_for(lambda: world.opened(), what="the fake xdg-open")
    assert world.opened()[0]["argv"] == ["xdg-open", "https://example.org/a/b?q=1"]
    for args, text in [
        ({"url": "file:///etc/passwd"}, "Not allowed to open url file:///etc/passwd"),
        ({"url": "HTTPS://example.org/"}, "Not allowed to open url HTTPS://example.org/"),
        ({"url": "https://example.org/", "with": "firefox"},
         "Not allowed to open url https://example.org/ with firefox"),
    ]:
        assert call(driver, "plugin:opener|open_url", args) == {"rejected": text}
    assert len(world.opened()) == 1


def webapp_page_is_refused_dialogs_and_exit(world):
    driver = session(world)
    for command, args in [
        ("plugin:dialog|message", {"message": "hello", "title": "Refused dialog"}),
        ("plugin:dialog|open", {"options": {"title": "Refused dialog"}}),
        ("plugin:dialog|save", {"options": {"title": "Refused dialog"}}),
        ("plugin:process|exit", {"code": 3}),
        ("plugin:process|restart", {}),
    ]:
        assert call(driver, command, args) == {"rejected": f"Command {command} not allowed by ACL"}, command
    no_window(world, "Refused dialog", 0.5)
    # Still running and answering.
    assert driver.execute("return 1 + 1") == 2


def webapp_page_alert_shows_nothing_and_confirm_answers_no(world):
    driver = session(world)
    started = time.monotonic()
    assert driver.execute("return String(alert('x'))") == "undefined"
    assert time.monotonic() - started < 5
    # A dialog would carry the default title "Zarn", as the main window does: only one such
    # window may exist.
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        assert len(world.find_windows("^Zarn$")) == 1, world.find_windows("^Zarn$")
        time.sleep(0.05)
    assert driver.execute("try { alert(); return 'returned'; } catch (e) { return e.name; }") == "TypeError"
    # confirm answers no at once: code that tests the answer does not go ahead, and code that
    # awaits it gets false rather than a rejection. No dialog is asked for.
    assert driver.execute("""
        let deleted = false;
        if (confirm('Delete these files?')) { deleted = true; }
        return [deleted, confirm('sure?'), confirm()];
    """) == [False, False, False]
    assert driver.execute_async("""
        const done = arguments[0];
        (async () => await confirm('sure?'))().then((v) => done('resolved ' + v), (e) => done('rejected ' + e));
    """) == "resolved false"
    assert len(world.find_windows("^Zarn$")) == 1, world.find_windows("^Zarn$")


def new_tab_and_ctrl_clicks_go_to_the_desktop(world):
    driver = session(world)
    driver.click("#blank")  # target="_blank" to the service host itself
    wait_for(lambda: world.opened(), what="the fake xdg-open")
    assert world.opened() == [{"argv": ["xdg-open", f"{ORIGIN}/second"], "sid_is_self": True}]
    assert driver.execute("return location.href") == f"{ORIGIN}/dashboard"
    # A real Ctrl+click with the pointer on a plain same-host link: handed over, not followed.
    window = world.wait_for_window("^Zarn$")
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    rect = driver.execute("const r = document.getElementById('same').getBoundingClientRect();"
                          "return [r.left + r.width / 2, r.top + r.height / 2]")
    # Moving the pointer relative to the window is a pointer warp, not a synthetic event; the
    # click itself comes through XTEST like a real one.
    world.x(["xdotool", "mousemove", "--window", window, str(int(rect[0])), str(int(rect[1]))], check=True)
    time.sleep(0.2)
    world.x(["xdotool", "keydown", "ctrl", "click", "1", "keyup", "ctrl"], check=True)
    wait_for(lambda: len(world.opened()) == 2, what="the Ctrl+click's hand-over")
    assert world.opened()[1]["argv"] == ["xdg-open", f"{ORIGIN}/second"]
    time.sleep(0.3)
    assert driver.execute("return location.href") == f"{ORIGIN}/dashboard"


# --- save_file and print_page ----------------------------------------------------------------

def save_file_writes_exact_bytes_or_answers_false(world):
    driver = session(world)
    data = bytes(range(256)) * 64 + b"\r\n\x00"
    target = os.path.join(world.home, "export.bin")
    running = Call(driver, "save_file", {"defaultName": "export.bin", "extension": "bin",
                                         "dataBase64": base64.b64encode(data).decode()})
    answer(world, "Save File", "alt+n", "ctrl+a", "TEXT", "Return", text=target)
    assert running.value() == {"ok": True}
    with open(target, "rb") as written:
        assert written.read() == data

    running = Call(driver, "save_file", {"defaultName": "nothing.txt", "extension": "txt", "dataBase64": "eA=="})
    answer(world, "Save File", "Escape")
    assert running.value() == {"ok": False}
    assert not os.path.exists(os.path.join(world.home, "nothing.txt"))


def recent_files_text(world):
    recent = os.path.join(world.xdg["XDG_DATA_HOME"], "recently-used.xbel")
    if not os.path.exists(recent):
        return ""
    with open(recent, encoding="utf-8", errors="replace") as text:
        return text.read()


def save_and_download_leave_no_recent_file(world):
    # The desktop's list of recent files (GTK's recently-used.xbel) must not learn what the
    # user saved, neither from save_file nor from a download.
    world.origin.add_route("/kept.bin", Route(b"downloaded bytes", "application/octet-stream",
                                              headers={"Content-Disposition": 'attachment; filename="kept.bin"'}))
    driver = session(world)
    saved = os.path.join(world.home, "saved-once.txt")
    running = Call(driver, "save_file", {"defaultName": "saved-once.txt", "extension": "txt",
                                         "dataBase64": base64.b64encode(b"saved bytes").decode()})
    answer(world, "Save File", "alt+n", "ctrl+a", "TEXT", "Return", text=saved)
    assert running.value() == {"ok": True}
    wait_for(lambda: not world.find_windows("^Save File$"), what="the save chooser to close")

    downloaded = os.path.join(world.home, "downloaded-once.bin")
    driver.execute("location.href = '/kept.bin'")
    answer(world, "Save File", "alt+n", "ctrl+a", "TEXT", "Return", text=downloaded)

    def downloaded_whole():
        if not os.path.exists(downloaded):
            return False
        with open(downloaded, "rb") as data:
            return data.read() == b"downloaded bytes"
    wait_for(downloaded_whole, timeout=15, what="the download")
    # GTK writes its list shortly after a change, from an idle source: give it that time.
    time.sleep(2)
    recent = recent_files_text(world)
    assert "saved-once" not in recent and "downloaded-once" not in recent, recent


def save_file_confirms_before_replacing(world):
    driver = session(world)
    target = os.path.join(world.home, "old.txt")
    with open(target, "wb") as existing:
        existing.write(b"the previous, longer content")
    running = Call(driver, "save_file", {"defaultName": "old.txt", "extension": "txt",
                                         "dataBase64": base64.b64encode(b"new").decode()})
    answer(world, "Save File", "alt+n", "ctrl+a", "TEXT", "Return", text=target)
    time.sleep(0.5)
    with open(target, "rb") as existing:
        assert existing.read() == b"the previous, longer content", "replaced before the confirmation"
    world.x(["xdotool", "key", "alt+r"], check=True)  # "_Replace"
    assert running.value() == {"ok": True}
    with open(target, "rb") as replaced:
        assert replaced.read() == b"new"


def save_file_name_never_chooses_the_folder(world):
    # The chooser opens in its own folder, the shell's working directory: here the home folder.
    outside = os.path.join(world.root, "outside")
    os.mkdir(outside)
    previous = os.getcwd()
    os.chdir(world.home)
    try:
        driver = session(world)
    finally:
        os.chdir(previous)
    for name, landed in [(os.path.join(outside, "absolute.txt"), "absolute.txt"),
                         ("../up.txt", "up.txt"),
                         ("sub/../../deep.txt", "deep.txt")]:
        running = Call(driver, "save_file", {"defaultName": name, "extension": "txt",
                                             "dataBase64": base64.b64encode(name.encode()).decode()})
        answer(world, "Save File", "Return")
        assert running.value() == {"ok": True}, name
        with open(os.path.join(world.home, landed), "rb") as written:
            assert written.read() == name.encode()
    assert os.listdir(outside) == []
    assert not os.path.exists(os.path.join(world.root, "up.txt"))
    assert not os.path.exists(os.path.join(world.root, "deep.txt"))


def save_file_refuses_bad_base64_without_a_dialog(world):
    driver = session(world)
    for data, text in [("QUJD\r\nRA==", "Invalid symbol 13, offset 4."),
                       ("QUJD_A==", "Invalid symbol 95, offset 4."),
                       ("QUJDR", "Invalid input length: 5")]:
        assert call(driver, "save_file", {"defaultName": "x", "extension": "txt", "dataBase64": data}) == \
            {"rejected": text}
    assert call(driver, "save_file", {"defaultName": "x", "extension": "txt"}) == {
        "rejected": "invalid args `dataBase64` for command `save_file`: command save_file missing required key dataBase64"}
    no_window(world, "Save File", 0.5)


def save_file_on_a_full_disk_keeps_the_old_file(world):
    if os.geteuid() != 0:
        raise Skip("mounting a small tmpfs needs root")
    mount_point = os.path.join(world.root, "small")
    os.mkdir(mount_point)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount_point],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        raise Skip(f"cannot mount a small tmpfs here: {mounted.stderr.strip()}")
    try:
        target = os.path.join(mount_point, "keep.txt")
        with open(target, "wb") as existing:
            existing.write(b"precious")
        driver = session(world)
        running = Call(driver, "save_file", {"defaultName": "keep.txt", "extension": "txt",
                                             "dataBase64": base64.b64encode(os.urandom(1 << 20)).decode()})
        answer(world, "Save File", "alt+n", "ctrl+a", "TEXT", "Return", text=target)
        time.sleep(0.5)
        world.x(["xdotool", "key", "alt+r"], check=True)
        assert running.value() == {"rejected": "No space left on device (os error 28)"}
        with open(target, "rb") as kept:
            assert kept.read() == b"precious"
        assert os.listdir(mount_point) == ["keep.txt"]
    finally:
        subprocess.run(["umount", "-l", mount_point])


def print_page_answers_null_after_cancel(world):
    driver = session(world)
    running = Call(driver, "print_page", {})
    answer(world, "Print", "Escape")
    assert running.value() == {"ok": None}


# --- the placeholder page (local content) ----------------------------------------------------

def placeholder_page_message_dialog_by_button_and_by_close(world):
    driver = session(world, PLACEHOLDER)
    assert driver.execute("return location.href") == PLACEHOLDER
    for buttons, keys, expected in [
        ("YesNo", ["alt+n"], "No"),
        ("YesNo", ["alt+F4"], "Cancel"),
        ({"OkCancelCustom": ["Keep", "Drop"]}, ["alt+F4"], "Drop"),
        ({"YesNoCancelCustom": ["A", "B", "C"]}, ["Tab", "Return"], "B"),
        ("Ok", ["Return"], "Ok"),
    ]:
        running = Call(driver, "plugin:dialog|message", {"message": "Choose", "title": "Question",
                                                         "kind": "Warning", "buttons": buttons})
        answer(world, "Question", *keys)
        assert running.value() == {"ok": expected}, (buttons, keys)
        wait_for(lambda: world.find_windows("^Question$") == [], what="the dialog to close")
    assert call(driver, "plugin:dialog|message", {"message": "m", "kind": 5}) == {
        "rejected": "invalid args `kind` for command `message`: invalid type: integer 5, expected a string"}


def placeholder_page_alert_shows_a_dialog_and_returns_at_once(world):
    driver = session(world, PLACEHOLDER)
    main_window = set(world.find_windows("^Zarn$"))
    assert driver.execute("alert('hello there'); return 'returned'") == "returned"
    dialog = wait_for(lambda: sorted(set(world.find_windows("^Zarn$")) - main_window),
                      what="the alert's dialog titled Zarn")
    world.x(["xdotool", "windowactivate", "--sync", dialog[0]], check=True)
    world.x(["xdotool", "key", "Escape"], check=True)
    wait_for(lambda: len(world.find_windows("^Zarn$")) == 1, what="the alert's dialog to close")
    assert driver.execute("return 2 + 2") == 4


def placeholder_page_file_dialogs(world):
    driver = session(world, PLACEHOLDER)
    folder = os.path.join(world.home, "docs")
    os.mkdir(folder)
    running = Call(driver, "plugin:dialog|save", {"options": {"defaultPath": folder + "//draft.md"}})
    answer(world, "Save File", "Return")
    assert running.value() == {"ok": os.path.join(folder, "draft.md")}
    assert not os.path.exists(os.path.join(folder, "draft.md"))

    running = Call(driver, "plugin:dialog|open", {"options": {"directory": True, "multiple": True,
                                                              "defaultPath": folder}})
    answer(world, "Select Folder", "alt+o")
    assert running.value() == {"ok": [folder]}

    running = Call(driver, "plugin:dialog|open", {"options": {"title": "Pick"}})
    answer(world, "Pick", "Escape")
    assert running.value() == {"ok": None}


def fire_and_forget(driver, script):
    """Runs a script whose effect ends the shell: the driver may lose it before it answers."""
    try:
        driver.execute(script + "; return 1")
    except WebDriverError:
        pass


def _wrapper(world, name):
    """A program that runs the shell, records its exit status and exits with it, so a session
    started by WebKitWebDriver still tells us how the shell ended."""
    status = os.path.join(world.root, f"{name}.status")
    path = os.path.join(world.root, f"{name}.sh")
    with open(path, "w") as script:
        script.write(f"#!/bin/sh\n\"{world.binary}\" \"$@\"\ncode=$?\necho $code > \"{status}\"\nexit $code\n")
    os.chmod(path, 0o755)
    return path, status


def placeholder_page_exit_ends_with_the_code(world):
    wrapper, status = _wrapper(world, "exit")
    driver = world.start_driver(True)
    value = driver.new_session(wrapper)
    assert driver.session_id, value
    driver.set_timeouts(script=20000)
    driver.navigate(PLACEHOLDER)
    wait_for(lambda: driver.execute("return document.readyState") == "complete", what="the placeholder page")
    assert call(driver, "plugin:process|exit", {"code": 2147483648}) == {
        "rejected": "invalid args `code` for command `exit`: invalid value: integer 2147483648, expected i32"}
    assert call(driver, "plugin:process|exit", {"code": 1.5}) == {
        "rejected": "invalid args `code` for command `exit`: invalid type: floating point 1.5, expected i32"}
    # The shell may be gone before the answer reaches the page, so the call is not awaited.
    fire_and_forget(driver, "window.__BRIDGE_INTERNALS__.invoke('plugin:process|exit', {code: 7})")
    wait_for(lambda: os.path.exists(status), timeout=15, what="the shell to exit")
    assert World_read(status).strip() == "7"


def placeholder_page_restart_starts_appimage_and_exits_0(world):
    wrapper, status = _wrapper(world, "restart")
    record = os.path.join(world.root, "restarted.json")
    appimage = os.path.join(world.root, "Fake.AppImage")
    with open(appimage, "w") as script:
        script.write("#!/usr/bin/python3\nimport json, os, sys\n"
                     f"json.dump({{'argv': sys.argv[1:], 'marker': os.environ.get('ZARN_E2E_MARKER')}}, "
                     f"open({record!r}, 'w'))\n")
    os.chmod(appimage, 0o755)
    driver = world.start_driver(True, extra_env={"APPIMAGE": appimage, "ZARN_E2E_MARKER": "inherited"})
    value = driver.new_session(wrapper)
    assert driver.session_id, value
    driver.set_timeouts(script=20000)
    driver.navigate(PLACEHOLDER)
    wait_for(lambda: driver.execute("return document.readyState") == "complete", what="the placeholder page")
    fire_and_forget(driver, "window.__BRIDGE_INTERNALS__.invoke('plugin:process|restart', {})")
    wait_for(lambda: os.path.exists(status), timeout=15, what="the old shell to exit")
    assert World_read(status).strip() == "0"
    wait_for(lambda: os.path.exists(record) and os.path.getsize(record) > 0, timeout=10, what="the new copy")
    started = json.loads(World_read(record))
    assert started == {"argv": [], "marker": "inherited"}, started


def World_read(path):
    with open(path) as text:
        return text.read()


run_cases([
    webapp_page_gets_version_and_opener,
    webapp_page_is_refused_dialogs_and_exit,
    webapp_page_alert_shows_nothing_and_confirm_answers_no,
    new_tab_and_ctrl_clicks_go_to_the_desktop,
    save_file_writes_exact_bytes_or_answers_false,
    save_file_confirms_before_replacing,
    save_and_download_leave_no_recent_file,
    save_file_name_never_chooses_the_folder,
    save_file_refuses_bad_base64_without_a_dialog,
    save_file_on_a_full_disk_keeps_the_old_file,
    print_page_answers_null_after_cancel,
    placeholder_page_message_dialog_by_button_and_by_close,
    placeholder_page_alert_shows_a_dialog_and_returns_at_once,
    placeholder_page_file_dialogs,
    placeholder_page_exit_ends_with_the_code,
    placeholder_page_restart_starts_appimage_and_exits_0,
])
