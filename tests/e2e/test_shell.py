"""End to end: start-up, the main window, the link policy and the exit path of the real shell
(the test variant, service origin http://localhost:47300) under Xvfb with openbox."""

import os
import stat
import subprocess
import threading
import time

from harness import ORIGIN, ORIGIN_PORT, Route, run_cases, wait_for

DASHBOARD_URL = f"{ORIGIN}/dashboard"
# The test origin's own server under a name that is not the service host: a URL on it that
# slipped past the link policy would load, and its request would show.
OTHER_HOST = f"http://127.0.0.1:{ORIGIN_PORT}"
# Targets the engine loads that a strict URL parser refuses.
LAX_QUERIES = ["q=100%", "q=%zz", "q=%00", "q=%E2%82"]


def settle_nothing_opened(world, seconds=1.0):
    """Nothing is handed to the desktop within `seconds` (a bounded negative check)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert world.opened() == [], world.opened()
        time.sleep(0.05)


def webdriver_session_runs_a_script_in_the_page(world):
    driver = world.start_session()
    assert driver.execute("return 6 * 7") == 42
    assert driver.execute("return location.href") == DASHBOARD_URL
    assert driver.execute("return document.title") == "Test dashboard"
    assert "/dashboard" in world.origin.paths_requested()


def window_is_mapped_before_the_dashboard_is_requested(world):
    # The watcher reports every top-level map on the display with the time of
    # time.monotonic(); the window manager is already up, so every map from now on is the
    # shell's (openbox maps its frame around the shell's window).
    watch = subprocess.Popen([os.environ["ZARN_MAP_WATCH"]], env=world.base_env(), stdout=subprocess.PIPE,
                             text=True)
    try:
        assert watch.stdout.readline().strip() == "ready"
        maps = []
        threading.Thread(target=lambda: maps.extend(float(line.split()[0]) for line in watch.stdout),
                         daemon=True).start()
        world.start_shell()
        asked = wait_for(lambda: [at * 1000 for at, path in world.origin.arrivals if path == "/dashboard"],
                         timeout=30, what="the dashboard's request")
        wait_for(lambda: maps, timeout=10, what="a map of the window")
        assert maps[0] < asked[0], f"first map at {maps[0]:.1f} ms, dashboard requested at {asked[0]:.1f} ms"
        world.wait_for_window("^Zarn$")
    finally:
        watch.terminate()
        watch.wait()


def next_version_shell_reports_its_own_version(world):
    # zarn_desktop_test_next differs from the test shell only in its settings library.
    world.binary = os.environ["ZARN_SHELL_NEXT_BINARY"]
    driver = world.start_session()
    driver.set_timeouts(script=30000)
    version = driver.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__BRIDGE_INTERNALS__.invoke('plugin:app|version', {}).then(done, (e) => done({rejected: e}));")
    assert version == os.environ["ZARN_SHELL_NEXT_VERSION"], version
    assert driver.current_url() == ORIGIN + "/dashboard", driver.current_url()


def window_has_its_title_size_and_minimum(world):
    shell = world.start_shell()
    window = world.wait_for_window("^Zarn$")
    assert world.window_name(window) == "Zarn"
    wait_for(lambda: world.window_size(window) == (1280, 860), timeout=5,
             what=f"size 1280x860, have {world.window_size(window)}")
    hints = world.x(["xprop", "-id", window, "WM_NORMAL_HINTS"])
    assert "program specified minimum size: 760 by 480" in hints, hints
    icon = world.x(["xprop", "-id", window, "_NET_WM_ICON"])
    assert "Icon (32 x 32):" in icon, icon[:200]
    assert shell.running()


def foreign_navigation_and_foreign_click_go_to_the_desktop(world):
    driver = world.start_session()
    driver.execute("location.href = 'http://foreign.example/page?x=1'")
    wait_for(lambda: len(world.opened()) == 1, timeout=10, what="the fake xdg-open")
    assert world.opened()[0] == {"argv": ["xdg-open", "http://foreign.example/page?x=1"], "sid_is_self": True}
    driver.click("#foreign")
    wait_for(lambda: len(world.opened()) == 2, timeout=10, what="the click's hand-over")
    assert world.opened()[1]["argv"] == ["xdg-open", "http://foreign.example/page?x=1"]
    # The window stays on its page.
    assert driver.execute("return location.href") == DASHBOARD_URL
    assert "foreign" not in "".join(world.origin.paths_requested())


def the_desktop_opener_gets_the_users_environment(world):
    # Started from an AppImage whose AppDir holds GIO modules: the shell points GIO_MODULE_DIR
    # into the AppDir, removes GTK_MODULES and sets SSL_CERT_* for itself. The user's browser
    # gets none of that, nor the AppImage's own variables or the automation switch.
    appdir = os.path.join(world.root, "appdir")
    os.makedirs(os.path.join(appdir, "usr/lib/x86_64-linux-gnu/gio/modules"))
    user = {"APPDIR": appdir, "APPIMAGE": os.path.join(world.root, "Zarn.AppImage"), "ARGV0": "Zarn.AppImage",
            "OWD": world.home, "GTK_MODULES": "zarn-user-module", "ZARN_USER_SETTING": "kept",
            "GIO_MODULE_DIR": None, "SSL_CERT_FILE": None, "SSL_CERT_DIR": None}
    driver = world.start_session(extra_env=user)
    driver.execute("location.href = 'http://foreign.example/elsewhere'")
    wait_for(lambda: world.opened_environments(), timeout=10, what="the fake xdg-open")
    assert world.opened()[0]["argv"] == ["xdg-open", "http://foreign.example/elsewhere"], world.opened()
    env = world.opened_environments()[0]
    assert env.get("GTK_MODULES") == "zarn-user-module", env.get("GTK_MODULES")
    assert env.get("ZARN_USER_SETTING") == "kept" and env.get("HOME") == world.home, env
    leaked = sorted(set(env) & {"GIO_MODULE_DIR", "SSL_CERT_FILE", "SSL_CERT_DIR", "APPDIR", "APPIMAGE", "ARGV0",
                                "OWD", "WEBVIEW_AUTOMATION"})
    assert leaked == [], {name: env[name] for name in leaked}


def foreign_frame_is_refused_and_handed_over(world):
    world.origin.add_page("/framed", '<title>Framed</title><iframe id="f" src="http://foreign.example/framed"></iframe>')
    driver = world.start_session()
    driver.execute("location.href = '/framed'")
    wait_for(lambda: world.opened(), timeout=10, what="the frame's hand-over")
    assert [entry["argv"] for entry in world.opened()] == [["xdg-open", "http://foreign.example/framed"]]
    assert driver.execute("return location.href") == f"{ORIGIN}/framed"
    # The frame never left about:blank for the foreign page.
    assert driver.execute("return document.getElementById('f').contentWindow.location.href") == "about:blank"


def lax_urls_to_another_host_go_to_the_desktop_not_the_window(world):
    target = f"{OTHER_HOST}/lax?{LAX_QUERIES[0]}"
    world.origin.add_page("/lax", "<title>Loaded from the other host</title>")
    world.origin.add_page("/lax-link", f'<title>Lax link</title><a id="lax" href="{target}">Other host</a>')
    driver = world.start_session()
    driver.execute("location.href = arguments[0]", target)
    wait_for(lambda: len(world.opened()) == 1, timeout=10, what="the navigation's hand-over")
    assert world.opened()[0]["argv"] == ["xdg-open", target]
    driver.execute("location.href = '/lax-link'")
    wait_for(lambda: driver.execute("return document.title") == "Lax link", timeout=10, what="the link page")
    driver.click("#lax")
    wait_for(lambda: len(world.opened()) == 2, timeout=10, what="the click's hand-over")
    assert world.opened()[1]["argv"] == ["xdg-open", target]
    assert driver.execute("return location.href") == f"{ORIGIN}/lax-link"
    assert "/lax" not in [path.split("?")[0] for path in world.origin.paths_requested()]


def lax_frames_from_another_host_are_refused(world):
    targets = [f"{OTHER_HOST}/lax-frame?{query}" for query in LAX_QUERIES]
    frames = "".join(f'<iframe src="{target}"></iframe>' for target in targets)
    world.origin.add_page("/lax-frames", f"<title>Lax frames</title>{frames}")
    world.origin.add_page("/lax-frame", "<title>Loaded from the other host</title>")
    driver = world.start_session()
    driver.execute("location.href = '/lax-frames'")
    wait_for(lambda: len(world.opened()) == len(targets), timeout=10, what="every frame's hand-over")
    assert sorted(entry["argv"][1] for entry in world.opened()) == sorted(targets)
    assert driver.execute("return location.href") == f"{ORIGIN}/lax-frames"
    hrefs = driver.execute("return Array.from(frames, f => f.location.href)")
    assert hrefs == ["about:blank"] * len(targets), hrefs
    assert "/lax-frame" not in [path.split("?")[0] for path in world.origin.paths_requested()]


def same_host_and_subdomain_stay_in_the_window(world):
    driver = world.start_session()
    driver.click("#same")
    wait_for(lambda: driver.execute("return document.title") == "Second page", timeout=10, what="second page")
    assert driver.execute("return location.href") == f"{ORIGIN}/second"
    settle_nothing_opened(world, 0.5)


def file_navigation_is_refused_and_not_handed_over(world):
    driver = world.start_session()
    # The driver's navigation goes through the engine's policy check like a typed URL; the
    # cancelled load never finishes, so the driver gives up after the page-load time-out.
    driver.set_timeouts(pageLoad=2000)
    try:
        driver.navigate("file:///etc/hostname")
    except AssertionError as error:
        assert "timeout" in str(error), error
    settle_nothing_opened(world, 1.5)
    assert driver.execute("return location.href") == DASHBOARD_URL
    # Control: the same kind of navigation to a foreign web page does reach the policy and
    # is handed over, so the silence above is the policy's refusal.
    try:
        driver.navigate("http://foreign.example/typed")
    except AssertionError as error:
        assert "timeout" in str(error), error
    wait_for(lambda: world.opened(), timeout=5, what="the control hand-over")
    assert [entry["argv"] for entry in world.opened()] == [["xdg-open", "http://foreign.example/typed"]]
    assert driver.execute("return location.href") == DASHBOARD_URL


def content_scheme_serves_the_placeholder_page(world):
    # The test variant's service host is localhost, so shell://localhost passes the host test.
    driver = world.start_session()
    driver.navigate("shell://localhost/index.html")
    wait_for(lambda: driver.execute("return location.href") == "shell://localhost/index.html", timeout=10,
             what="the placeholder page")
    assert driver.execute("return document.title") == "Zarn"
    assert driver.execute("return document.scripts.length + document.links.length") == 0


def closing_the_window_exits_with_status_0(world):
    shell = world.start_shell()
    window = world.wait_for_window("^Zarn$")
    wait_for(lambda: "/dashboard" in world.origin.paths_requested(), timeout=10, what="the dashboard request")
    assert world.close_and_wait(shell, window) == 0, shell.stderr()


def two_instances_are_independent(world):
    first = world.start_shell()
    wait_for(lambda: len(world.find_windows("^Zarn$")) == 1, what="the first window")
    second = world.start_shell()
    windows = wait_for(lambda: world.find_windows("^Zarn$") if len(world.find_windows("^Zarn$")) == 2 else None,
                       what="two windows")
    pids = {world.window_pid(window): window for window in windows}
    assert set(pids) == {first.popen.pid, second.popen.pid}, pids
    assert world.close_and_wait(second, pids[second.popen.pid]) == 0
    assert first.running(), "closing the second instance ended the first"


def no_session_without_automation(world):
    # The driver starts the shell, which comes up normally but never accepts the driver; with
    # automation on, the same request makes a session in about a second.
    driver = world.start_driver(automation=False)
    outcome = {}
    thread = threading.Thread(target=lambda: outcome.update(value=driver.new_session(world.binary, timeout=12)),
                              daemon=True)
    thread.start()
    window = world.wait_for_window("^Zarn$", timeout=10)
    thread.join(timeout=15)
    assert driver.session_id is None, outcome
    assert world.window_name(window) == "Zarn"


def data_directory_is_private_and_keeps_cookies(world):
    world.origin.add_route("/dashboard", Route("<title>Cookie</title>cookie", headers={
        "Set-Cookie": "session=abc123; Max-Age=3600; Path=/"}))
    shell = world.start_shell()
    window = world.wait_for_window("^Zarn$")
    data_dir = os.path.join(world.xdg["XDG_DATA_HOME"], world.identifier)
    assert stat.S_IMODE(os.stat(data_dir).st_mode) == 0o700
    cookies = os.path.join(data_dir, "cookies")
    wait_for(lambda: "session\tabc123" in world.read(cookies), timeout=10, what="the cookie file")
    # The engine keeps its cache in the data directory too, not under XDG_CACHE_HOME (which
    # holds only what openbox and Mesa put there).
    assert os.path.isdir(os.path.join(data_dir, "WebKitCache")), os.listdir(data_dir)
    cache = os.listdir(world.xdg["XDG_CACHE_HOME"])
    assert not [name for name in cache if "webkit" in name.lower() or world.identifier in name], cache
    assert world.close_and_wait(shell, window) == 0


def existing_data_directory_is_tightened(world):
    data_dir = os.path.join(world.xdg["XDG_DATA_HOME"], world.identifier)
    os.makedirs(data_dir)
    os.chmod(data_dir, 0o755)
    shell = world.start_shell()
    world.wait_for_window("^Zarn$")
    assert stat.S_IMODE(os.stat(data_dir).st_mode) == 0o700
    assert shell.running()


def no_display_fails_to_initialize_gtk(world):
    shell = world.start_shell({"DISPLAY": None})
    assert shell.wait() == 101
    err = shell.stderr()
    assert "Failed to initialize gtk backend!" in err, err
    assert "panicked at" in err and "src" not in err.split("panicked at")[0], err


def unusable_data_directory_fails_the_setup_step(world):
    blocker = os.path.join(world.root, "not-a-directory")
    with open(blocker, "w") as out:
        out.write("x")
    shell = world.start_shell({"XDG_DATA_HOME": blocker})
    assert shell.wait() == 101
    err = shell.stderr()
    assert "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)" in err, err
    assert world.find_windows("^Zarn$") == []


run_cases([
    webdriver_session_runs_a_script_in_the_page,
    window_is_mapped_before_the_dashboard_is_requested,
    window_has_its_title_size_and_minimum,
    next_version_shell_reports_its_own_version,
    foreign_navigation_and_foreign_click_go_to_the_desktop,
    the_desktop_opener_gets_the_users_environment,
    foreign_frame_is_refused_and_handed_over,
    lax_urls_to_another_host_go_to_the_desktop_not_the_window,
    lax_frames_from_another_host_are_refused,
    same_host_and_subdomain_stay_in_the_window,
    file_navigation_is_refused_and_not_handed_over,
    content_scheme_serves_the_placeholder_page,
    closing_the_window_exits_with_status_0,
    two_instances_are_independent,
    no_session_without_automation,
    data_directory_is_private_and_keeps_cookies,
    existing_data_directory_is_tightened,
    no_display_fails_to_initialize_gtk,
    unusable_data_directory_fails_the_setup_step,
])
