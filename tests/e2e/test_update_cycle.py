"""End to end: the whole update cycle on real AppImages under Xvfb with openbox.

The test shell's image (ZARN_APPIMAGE, the package version) is copied to a temporary directory
as the installed AppImage. tools/release/release.py signs the next-version image
(ZARN_NEXT_APPIMAGE) with the test key and writes it and the feed into a directory that the test
origin serves. The installed image is started, the start-up question is answered with xdotool,
and the runtime of the new image starts the restarted shell. The origin's page asks the shell
for its version and posts the answer back, so every shell the cycle starts reports itself.

Each case mounts images through FUSE and skips, saying why, where FUSE is missing.
"""

import filecmp
import json
import os
import shutil
import signal
import subprocess
import sys
import time

from appimage_fixtures import environ, mounts, need_fuse
from harness import ORIGIN, Route, run_cases, wait_for
from update_fixtures import (RUNNING_VERSION, TEST_KEY_DIR, TITLE, SessionBus, answer, feed, feed_requests, secret_key,
                             serve_feed, sign)

APPIMAGE = os.environ.get("ZARN_APPIMAGE", "")
NEXT_APPIMAGE = os.environ.get("ZARN_NEXT_APPIMAGE", "")
NEXT_VERSION = os.environ.get("ZARN_SHELL_NEXT_VERSION", "")
RELEASE_TOOL = os.environ.get("ZARN_RELEASE_TOOL", "")
SHELL_BINARY = os.environ.get("ZARN_SHELL_BINARY", "")
NEXT_BINARY = os.environ.get("ZARN_SHELL_NEXT_BINARY", "")
DOWNLOADS = "/downloads/desktop"
REPORT_PATH = "/version-report"
# After the restarted shell's feed request has been answered, how long the test keeps looking for
# a question that must not come (the check decides as soon as the feed has arrived).
GRACE = 1.5

# The service page: asks the shell for its version once the bridge is there, and posts the answer.
REPORTING_PAGE = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Version report</title></head>
<body><script>
(function report() {{
  const bridge = window.__BRIDGE_INTERNALS__;
  if (!bridge || typeof bridge.invoke !== 'function') {{
    setTimeout(report, 50);
    return;
  }}
  bridge.invoke('plugin:app|version', {{}}).then((version) => ({{version}}), (error) => ({{rejected: String(error)}}))
    .then((answer) => fetch('{REPORT_PATH}', {{method: 'POST', body: JSON.stringify(answer)}}));
}})();
</script></body></html>
"""


def reports(world):
    return [json.loads(body) for method, path, _, body in world.origin.requests
            if method == "POST" and path == REPORT_PATH]


def wait_until(shell, predicate, timeout, what):
    """wait_for, with what the shells wrote so far (the restarted one writes to the same file)
    in the failure's text."""
    try:
        return wait_for(predicate, timeout=timeout, step=0.1, what=what)
    except AssertionError as error:
        raise AssertionError(f"{error}; the shells wrote: {shell.stderr()!r}") from None


def release_tool(*args):
    done = subprocess.run([sys.executable, RELEASE_TOOL, *args], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def serve_directory(world, published):
    """Serves every file of `published` on the test origin under DOWNLOADS, as they are now."""
    for name in os.listdir(published):
        with open(os.path.join(published, name), "rb") as handle:
            body = handle.read()
        kind = "application/json" if name.endswith(".json") else "application/octet-stream"
        world.origin.add_route(f"{DOWNLOADS}/{name}", Route(body, kind))


def publish(world, form, *extra):
    """Releases the next-version image as `form` into a fresh directory and serves that directory
    on the test origin under DOWNLOADS; returns the package's path on the origin."""
    published = world._dir(f"published-{form}")
    release_tool("--appimage", NEXT_APPIMAGE, "--version", NEXT_VERSION,
                 "--secret-key", secret_key(), "--public-key", os.path.join(TEST_KEY_DIR, "zarn-test.pub"),
                 "--base-url", ORIGIN + DOWNLOADS, "--out", published, "--format", form,
                 "--notes", "The next version.", "--pub-date", "2026-12-01T08:30:00Z", *extra)
    serve_directory(world, published)
    world.published = published
    with open(os.path.join(published, "latest.json")) as handle:
        url = json.load(handle)["platforms"]["linux-x86_64-appimage"]["url"]
    assert url.startswith(ORIGIN + DOWNLOADS + "/"), url
    return url[len(ORIGIN):]


def runtimes_of(path):
    """Processes running the executable at `path` (the runtime of the image there)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                # Not the runtime's mount watcher, a process of the same file.
                with open(f"/proc/{entry}/comm") as comm:
                    watcher = comm.read().strip() == "zarn_fuse_watch"
                if os.readlink(f"/proc/{entry}/exe") == path and not watcher:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def end_runtimes_of(path):
    """Ends what still runs from the image at `path` (the restarted shell's runtime is not the
    test's child): SIGTERM, which the runtime passes on to the shell before it unmounts."""
    for pid in runtimes_of(path):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while runtimes_of(path) and time.monotonic() < deadline:
        time.sleep(0.1)
    for pid in runtimes_of(path):
        os.kill(pid, signal.SIGKILL)


def cycle(world, form):
    need_fuse()
    world.bus = SessionBus(world)
    assert not filecmp.cmp(APPIMAGE, NEXT_APPIMAGE, shallow=False), "the two images are the same"
    installed_dir = world._dir("installed")
    installed = os.path.join(installed_dir, "Zarn.AppImage")
    with open(APPIMAGE, "rb") as source, open(installed, "wb") as out:
        out.write(source.read())
    os.chmod(installed, 0o755)
    # The runtimes mount under TMPDIR: a directory of the case's own, so that what is left
    # behind is this case's and nothing else's.
    temporary = world._dir("tmp")
    world._stack.append(lambda: end_runtimes_of(installed))
    world.origin.add_page("/dashboard", REPORTING_PAGE)
    world.origin.add_route(REPORT_PATH, Route(b"", "text/plain", 204))
    package_path = publish(world, form)

    env = dict(world.bus.env(), TMPDIR=temporary)
    shell = world.start_shell(env, command=[installed], cwd=world.home)
    old_main = wait_until(shell, lambda: (world.find_windows("^Zarn$") or [None])[0], 30, "the shell's window")
    old_pid = world.window_pid(old_main)
    dialog = wait_until(shell, lambda: (world.find_windows(TITLE) or [None])[0], 30, "the question")
    assert wait_until(shell, lambda: reports(world), 20, "the first shell's report") == [{"version": RUNNING_VERSION}]
    answer(world, dialog, ["Return"])

    # The old shell ends, and its runtime with it; the new image's runtime starts the new shell.
    assert shell.wait(30) == 0, shell.stderr()
    assert filecmp.cmp(installed, NEXT_APPIMAGE, shallow=False), "the installed file is not the released image"
    assert os.stat(installed).st_mode & 0o777 == 0o755, oct(os.stat(installed).st_mode)
    main = wait_until(shell, lambda: [w for w in world.find_windows("^Zarn$") if world.window_pid(w) != old_pid],
                      30, "the restarted shell's window")[0]
    pid = world.window_pid(main)
    shell_env = environ(pid)
    appdir = shell_env.get("APPDIR", "")
    assert shell_env.get("APPIMAGE") == installed, shell_env.get("APPIMAGE")
    assert os.path.dirname(appdir) == temporary and appdir in mounts(), (appdir, temporary)
    assert os.readlink(f"/proc/{pid}/exe") == os.path.join(appdir, "usr/bin/zarn_desktop")
    runtime = runtimes_of(installed)
    assert len(runtime) == 1, runtime

    wait_until(shell, lambda: len(reports(world)) == 2, 30, "the restarted shell's report")
    assert reports(world) == [{"version": RUNNING_VERSION}, {"version": NEXT_VERSION}], reports(world)
    # The restarted shell checks the feed again, is offered its own version and does not ask.
    wait_until(shell, lambda: len(feed_requests(world.origin)) == 2, 20, "the restarted shell's feed request")
    time.sleep(GRACE)
    assert world.find_windows(TITLE) == [], "the restarted shell asked again"
    assert world.origin.paths_requested().count(package_path) == 1, world.origin.paths_requested()
    assert shell.stderr() == "", shell.stderr()

    # Closing the restarted shell's window ends its runtime, which leaves no mount behind.
    world.close_window(main)
    wait_until(shell, lambda: not runtimes_of(installed), 30, "the restarted runtime to end")
    assert not [point for point in mounts() if point.startswith(temporary + "/")], mounts()
    assert not [name for name in os.listdir(temporary) if name.startswith(".mount_")], os.listdir(temporary)


def case_the_release_tools_rollout_and_halt_decide_who_is_asked(world):
    """Staged at 0 %, the installed image is not asked; widened to 100 % without re-signing, it
    is; halted, it is not asked again. Each time the image starts afresh and reads the feed."""
    need_fuse()
    world.bus = SessionBus(world)
    installed = os.path.join(world._dir("installed"), "Zarn.AppImage")
    with open(APPIMAGE, "rb") as source, open(installed, "wb") as out:
        out.write(source.read())
    os.chmod(installed, 0o755)
    temporary = world._dir("tmp")
    world._stack.append(lambda: end_runtimes_of(installed))
    package_path = publish(world, "appimage", "--rollout", "0")
    for step, asked in ((None, False), (["--rollout", "100"], True), (["--halt"], False)):
        if step is not None:
            release_tool(*step, "--out", world.published)
            serve_directory(world, world.published)
        before = len(feed_requests(world.origin))
        shell = world.start_shell(dict(world.bus.env(), TMPDIR=temporary), command=[installed], cwd=world.home)
        main = wait_until(shell, lambda: (world.find_windows("^Zarn$") or [None])[0], 30, f"{step}: the window")
        wait_until(shell, lambda: len(feed_requests(world.origin)) > before, 20, f"{step}: the feed request")
        if asked:
            dialog = wait_until(shell, lambda: (world.find_windows(TITLE) or [None])[0], 20, f"{step}: the question")
            answer(world, dialog, ["Escape"])
        else:
            time.sleep(GRACE)
            assert world.find_windows(TITLE) == [], f"{step}: the shell asked"
        assert shell.stderr() == "", shell.stderr()
        world.close_window(main)
        wait_until(shell, lambda: not runtimes_of(installed), 30, f"{step}: the runtime to end")
    assert package_path not in world.origin.paths_requested(), "the package was fetched"
    assert filecmp.cmp(installed, APPIMAGE, shallow=False), "the installed image changed"


def case_a_plain_copy_updates_itself_without_appimage(world):
    """No runtime, no APPIMAGE: the shell is a plain executable. The update replaces the file the
    shell was started from, and the restart starts that path, resolved at start-up: the new
    version answers. (/proc/self/exe would still run the replaced file, the old version, which
    the feed would offer the same update again.)"""
    world.bus = SessionBus(world)
    directory = world._dir("plain")
    installed = os.path.join(directory, "zarn")
    shutil.copyfile(SHELL_BINARY, installed)
    os.chmod(installed, 0o755)
    # The next version without its debug sections: the test shell's package cap is 8 MiB.
    stripped = os.path.join(directory, "zarn-next")
    subprocess.run(["strip", "--strip-debug", "-o", stripped, NEXT_BINARY], check=True, timeout=60)
    with open(stripped, "rb") as handle:
        package = handle.read()
    signature = sign(package, secret_key(), directory, "zarn-next.signed", comment=f"version:{NEXT_VERSION}")
    world.origin.add_route(f"{DOWNLOADS}/zarn-next", Route(package, "application/octet-stream"))
    serve_feed(world.origin, feed(NEXT_VERSION, ORIGIN + f"{DOWNLOADS}/zarn-next", signature))
    world.origin.add_page("/dashboard", REPORTING_PAGE)
    world.origin.add_route(REPORT_PATH, Route(b"", "text/plain", 204))

    shell = world.start_shell(world.bus.env(), command=[installed], cwd=world.home)
    old_main = wait_until(shell, lambda: (world.find_windows("^Zarn$") or [None])[0], 30, "the shell's window")
    old_pid = world.window_pid(old_main)
    dialog = wait_until(shell, lambda: (world.find_windows(TITLE) or [None])[0], 30, "the question")
    assert wait_until(shell, lambda: reports(world), 20, "the first shell's report") == [{"version": RUNNING_VERSION}]
    answer(world, dialog, ["Return"])
    assert shell.wait(30) == 0, shell.stderr()
    with open(installed, "rb") as handle:
        assert handle.read() == package, "the plain copy was not replaced by the package"
    main = wait_until(shell, lambda: [w for w in world.find_windows("^Zarn$") if world.window_pid(w) != old_pid],
                      30, "the restarted shell's window")[0]
    pid = world.window_pid(main)
    assert os.readlink(f"/proc/{pid}/exe") == installed, os.readlink(f"/proc/{pid}/exe")
    wait_until(shell, lambda: len(reports(world)) == 2, 30, "the restarted shell's report")
    assert reports(world) == [{"version": RUNNING_VERSION}, {"version": NEXT_VERSION}], reports(world)
    wait_until(shell, lambda: len(feed_requests(world.origin)) == 2, 20, "the restarted shell's feed request")
    time.sleep(GRACE)
    assert world.find_windows(TITLE) == [], "the restarted shell asked again"
    assert shell.stderr() == "", shell.stderr()
    world.close_window(main)
    wait_until(shell, lambda: not os.path.exists(f"/proc/{pid}"), 30, "the restarted shell to end")


def case_the_installed_image_updates_itself_to_the_released_appimage(world):
    cycle(world, "appimage")


def case_the_installed_image_updates_itself_from_the_released_tar_gz(world):
    cycle(world, "tar.gz")


if __name__ == "__main__":
    for name, path in (("ZARN_APPIMAGE", APPIMAGE), ("ZARN_NEXT_APPIMAGE", NEXT_APPIMAGE)):
        if not path or not os.access(path, os.X_OK):
            raise SystemExit(f"{name} ({path!r}) is not an executable AppImage")
    if not NEXT_VERSION or not os.path.isfile(RELEASE_TOOL):
        raise SystemExit("ZARN_SHELL_NEXT_VERSION and ZARN_RELEASE_TOOL must be set")
    run_cases([
        case_a_plain_copy_updates_itself_without_appimage,
        case_the_release_tools_rollout_and_halt_decide_who_is_asked,
        case_the_installed_image_updates_itself_to_the_released_appimage,
        case_the_installed_image_updates_itself_from_the_released_tar_gz,
    ])
