"""End to end: the start-up update check of the real shell (test variant) under Xvfb with
openbox, against the test origin's feed, with the question answered through xdotool and read
back over the accessibility bus. A recording script stands in for the AppImage (APPIMAGE)."""

import time

from harness import ORIGIN, Route, run_cases, wait_for
from update_fixtures import (FEED_PATH, RUNNING_VERSION, TITLE, RecordingAppImage, SessionBus, answer, feed,
                             feed_requests, hostile_package, other_key, secret_key, serve_feed, sign)

PACKAGE_PATH = "/downloads/desktop/Zarn-0.3.0.AppImage"
PROMPT = {
    "role": "alert",
    "texts": ["Update available", "Zarn 0.3.0 is available (you're on 0.2.6). Restart now to update?"],
    "buttons": ["Restart & Update", "Later"],
}
# After the feed has answered, the check decides at once; this is how long the test keeps
# looking for a dialog that must not come, or a line that must not be written.
GRACE = 1.5


def offer(world, app, version="0.3.0", key=None, package=None, path=PACKAGE_PATH, served=True, tamper=False,
          comment=None, rollout=None):
    """Serves a feed offering `version` with a package signed by `key` (the test key), with the
    trusted comment `comment` when given; `tamper` serves the package with one byte changed
    after signing; `rollout` sets the feed's "rollout_percent"."""
    package = app.new_program() if package is None else package
    signature = sign(package, key or secret_key(), world.root, comment=comment)
    if served:
        served_bytes = package[:-2] + b"#\n" if tamper else package
        world.origin.add_route(path, Route(served_bytes, "application/octet-stream"))
    document = feed(version, ORIGIN + path, signature)
    if rollout is not None:
        document["rollout_percent"] = rollout
    serve_feed(world.origin, document)
    return package


def start(world, app, accessibility=False):
    env = {"APPIMAGE": app.path}
    env.update(world.bus.env(accessibility))
    shell = world.start_shell(env)
    main = world.wait_for_window("^Zarn$", timeout=20)
    return shell, main


def stop(world, shell, main):
    world.close_and_wait(shell, main)


def case_later_and_closing_change_nothing(world):
    for keys in (["Tab", "Return"], ["alt+F4"]):
        app = RecordingAppImage(world._dir(f"later-{len(keys)}"))
        offer(world, app)
        requested_before = len(world.origin.paths_requested())
        shell, main = start(world, app, accessibility=True)
        dialog = world.wait_for_window(TITLE, timeout=20)
        assert world.window_name(dialog) == "Update available"
        # The check asks the feed once the dashboard has loaded, not while the engine starts.
        paths = [path.split("?", 1)[0] for path in world.origin.paths_requested()[requested_before:]]
        assert "/dashboard" in paths and paths.index("/dashboard") < paths.index(FEED_PATH), paths
        shown = world.bus.dialog("Update available")
        assert shown == PROMPT, shown
        answer(world, dialog, keys)
        time.sleep(GRACE)
        assert shell.running(), f"{keys}: the shell ended: {shell.stderr()}"
        assert shell.stderr() == "", f"{keys}: {shell.stderr()!r}"
        assert app.content() == app.original and app.started() == [], keys
        assert PACKAGE_PATH not in world.origin.paths_requested(), f"{keys}: the package was fetched"
        assert world.find_windows("^Zarn$") == [main], keys
        stop(world, shell, main)
        assert app.content() == app.original and app.started() == [], keys


def case_restart_and_update_installs_and_starts_the_new_program_once(world):
    app = RecordingAppImage(world.root)
    package = offer(world, app)
    shell, _main = start(world, app)
    dialog = world.wait_for_window(TITLE, timeout=20)
    answer(world, dialog, ["Return"])
    assert shell.wait(20) == 0, shell.stderr()
    wait_for(app.started, timeout=10, what="the new program to start")
    time.sleep(GRACE)
    assert app.started() == ["new 0 "], app.started()
    assert app.content() == package
    assert app.mode() == 0o755, oct(app.mode())
    assert world.find_windows(TITLE) == [], "asked a second time"
    assert "update install failed" not in shell.stderr(), shell.stderr()
    assert world.origin.paths_requested().count(PACKAGE_PATH) == 1


def case_failed_installs_write_one_line_and_keep_the_old_file(world):
    cases = [
        ("package answers 404", dict(served=False),
         "update install failed: `Download request failed with status: 404 Not Found`\n"),
        ("package changed after signing", dict(tamper=True),
         "update install failed: The signature verification failed\n"),
        # Past the test shell's cap (ZARN_TEST_UPDATE_MAX_BYTES, 8 MiB), announced or streamed.
        ("package announces 4 GB", dict(served=False, handler=hostile_package(announced=4_000_000_000)),
         "update install failed: The update package is larger than the limit of 8388608 bytes.\n"),
        ("package body never ends", dict(served=False, handler=hostile_package()),
         "update install failed: The update package is larger than the limit of 8388608 bytes.\n"),
    ]
    for name, how, line in cases:
        app = RecordingAppImage(world._dir(name.replace(" ", "-")))
        world.origin.routes.pop(PACKAGE_PATH, None)
        world.origin.handlers.pop(PACKAGE_PATH, None)
        handler = how.pop("handler", None)
        if handler is not None:
            world.origin.add_handler(PACKAGE_PATH, handler)
        offer(world, app, **how)
        shell, main = start(world, app)
        dialog = world.wait_for_window(TITLE, timeout=20)
        answer(world, dialog, ["Return"])
        wait_for(shell.stderr, timeout=30, what=f"{name}: the error line")
        time.sleep(GRACE)
        assert shell.stderr() == line, f"{name}: {shell.stderr()!r}"
        assert shell.running(), f"{name}: the shell ended"
        assert app.content() == app.original and app.started() == [], name
        assert world.find_windows(TITLE) == [], f"{name}: asked again"
        stop(world, shell, main)


def case_unsigned_offers_and_closed_rollouts_are_never_offered(world):
    """The check verifies the feed's signature before it asks: a package signed with another key,
    or an old package relabelled with a new version, is never offered, and neither is a release
    staged at 0 %. At 100 % the same feed asks."""
    others = world._dir("other-key-check")
    rows = [
        ("signed with another key", dict(key=other_key(others)), False),
        ("relabelled 0.2.7 package", dict(comment="timestamp:1\tfile:Zarn-0.2.7.AppImage\tversion:0.2.7"), False),
        ("malformed signed version", dict(comment="version:0.3"), False),
        ("rollout 0", dict(rollout=0), False),
        ("rollout 0 with the right version signed", dict(rollout=0, comment="version:0.3.0"), False),
        ("rollout 100", dict(rollout=100, comment="version:v0.3.0"), True),
        ("rollout out of range", dict(rollout=250), True),
    ]
    for name, how, asks in rows:
        app = RecordingAppImage(world._dir(name.replace(" ", "-")))
        before = len(feed_requests(world.origin))
        offer(world, app, **how)
        shell, main = start(world, app)
        wait_for(lambda: len(feed_requests(world.origin)) > before, timeout=15, what=f"{name}: the feed request")
        if asks:
            dialog = world.wait_for_window(TITLE, timeout=20)
            answer(world, dialog, ["Escape"])
        else:
            time.sleep(GRACE)
            assert world.find_windows(TITLE) == [], f"{name}: a dialog appeared"
        assert shell.running(), f"{name}: the shell ended: {shell.stderr()}"
        assert shell.stderr() == "", f"{name}: {shell.stderr()!r}"
        assert PACKAGE_PATH not in world.origin.paths_requested(), f"{name}: the package was fetched"
        assert app.content() == app.original and app.started() == [], name
        stop(world, shell, main)


def case_no_dialog_and_no_output(world):
    app = RecordingAppImage(world.root)
    signature = sign(app.new_program(), secret_key(), world.root)
    url = ORIGIN + PACKAGE_PATH
    rows = [
        ("same version", lambda: serve_feed(world.origin, feed(RUNNING_VERSION, url, signature))),
        ("older version", lambda: serve_feed(world.origin, feed("0.2.5", url, signature))),
        ("no entry for this platform",
         lambda: serve_feed(world.origin, feed("0.3.0", url, signature, key="windows-x86_64"))),
        ("feed answers 204", lambda: world.origin.add_route(FEED_PATH, Route(b"", "application/json", 204))),
        # Nothing could fetch such a package: the feed is unreadable, so the check is silent.
        ("package url not absolute", lambda: serve_feed(world.origin, feed("0.3.0", PACKAGE_PATH, signature))),
        ("no network", None),
    ]
    for name, serve in rows:
        before = len(feed_requests(world.origin))
        if serve is None:
            # Nothing listens on the origin any more: the check's request is refused.
            world.origin.stop()
        else:
            serve()
        shell, main = start(world, app)
        if serve is not None:
            wait_for(lambda: len(feed_requests(world.origin)) > before, timeout=15, what=f"{name}: the feed request")
        time.sleep(GRACE)
        assert world.find_windows(TITLE) == [], f"{name}: a dialog appeared"
        assert shell.running(), f"{name}: the shell ended: {shell.stderr()}"
        assert shell.stderr() == "", f"{name}: {shell.stderr()!r}"
        assert app.content() == app.original and app.started() == [], name
        stop(world, shell, main)


def with_bus(case):
    """Gives the case's shells a private session bus, `world.bus`."""
    def run(world):
        world.bus = SessionBus(world)
        case(world)
    run.__name__ = case.__name__
    return run


run_cases([with_bus(case) for case in (
    case_later_and_closing_change_nothing,
    case_restart_and_update_installs_and_starts_the_new_program_once,
    case_failed_installs_write_one_line_and_keep_the_old_file,
    case_unsigned_offers_and_closed_rollouts_are_never_offered,
    case_no_dialog_and_no_output,
)])
