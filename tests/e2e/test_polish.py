"""End to end: the offline page, downloads through the save chooser, the window's keys, on the
real shell (the test variant, service origin http://localhost:47300) under Xvfb with openbox."""

import http.server
import os
import ssl
import subprocess
import sys
import threading
import time

from harness import ORIGIN, Route, WebDriverError, run_cases, wait_for
from offline_fixtures import offline_page, origin_down

DASHBOARD_URL = f"{ORIGIN}/dashboard"
HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_CERTS = os.path.join(HERE, "..", "support", "tls", "make_certs.sh")

# Every byte value, twice, and a tail: what arrives must be exactly this.
PAYLOAD = bytes(range(256)) * 2 + b"\r\n\x00end of the report\n"

def shell_window(world):
    window = world.wait_for_window("^Zarn$")
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    time.sleep(0.3)  # let GTK take the focus it was given
    return window


def key(world, *keys):
    for name in keys:
        world.x(["xdotool", "key", "--clearmodifiers", name], check=True)
        time.sleep(0.1)


def count(world, path):
    return world.origin.paths_requested().count(path)


# --- the offline page ------------------------------------------------------------------------------


def offline_page_while_the_origin_is_down_then_try_again(world):
    with origin_down(world) as bring_back:
        driver = world.start_session()
        state = wait_for(lambda: offline_page(driver), timeout=15, what="the offline page")
        # Shown for the failing URI, so it stays on the service origin.
        assert state["href"] == DASHBOARD_URL, state
        assert state["title"] == "Zarn", state
        assert state["reason"] == "The server at localhost refused the connection.", state
        assert state["controls"] == ["Try again"], state

        # The origin is back: "Try again" loads the dashboard. The page's own first retry comes
        # 2 s after it showed; should a slow machine let it win, the dashboard is still loaded once.
        origin = bring_back()
        try:
            driver.click("#retry")
        except WebDriverError:
            assert driver.execute("return document.title") == "Test dashboard"
        wait_for(lambda: driver.execute("return document.title") == "Test dashboard", timeout=15,
                 what="the dashboard after Try again")
        assert driver.execute("return location.href") == DASHBOARD_URL
        assert origin.paths_requested().count("/dashboard") == 1, origin.paths_requested()


def slow_page(request):
    time.sleep(3)
    body = b"<!DOCTYPE html><title>Slow</title>"
    request.send_response(200)
    request.send_header("Content-Type", "text/html")
    request.send_header("Content-Length", str(len(body)))
    request.end_headers()
    try:
        request.wfile.write(body)
    except (BrokenPipeError, ConnectionResetError):
        pass  # the engine stopped the load, as the case wants


def cancelled_and_refused_navigations_leave_the_page_alone(world):
    world.origin.add_handler("/slow", slow_page)
    driver = world.start_session()
    # A navigation the link policy cancels, and one that is stopped before it finishes, are
    # not failures: the dashboard stays and no offline page comes up.
    driver.execute("location.href = 'http://foreign.example/away'")
    wait_for(lambda: len(world.opened()) == 1, timeout=10, what="the hand-over to the desktop")
    driver.execute("location.href = '/slow'; setTimeout(() => window.stop(), 200)")
    time.sleep(1.5)
    assert driver.execute("return document.title") == "Test dashboard"
    assert driver.execute("return location.href") == DASHBOARD_URL
    assert offline_page(driver) is None


def tls_origin(directory):
    """An https server on a free loopback port with a certificate the shell does not trust."""
    subprocess.run(["sh", MAKE_CERTS, directory], check=True, timeout=60)
    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            requests.append(self.path)
            body = b"<!DOCTYPE html><title>Trusted?</title><h1>secret</h1>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(directory, "self-signed.pem"), os.path.join(directory, "self-signed.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, requests


def certificate_error_shows_the_page_without_a_way_to_proceed(world):
    server, requests = tls_origin(os.path.join(world.root, "tls"))
    try:
        driver = world.start_session()
        url = f"https://localhost:{server.server_address[1]}/dashboard"
        driver.execute(f"location.href = {url!r}")
        state = wait_for(lambda: offline_page(driver), timeout=15, what="the offline page")
        assert state["href"] == url, state
        assert state["reason"] == "The certificate of localhost is not trusted, so the connection was stopped.", state
        # Nothing but another try: no button, link or form that proceeds.
        assert state["controls"] == ["Try again"], state
        assert driver.execute("return document.forms.length") == 0
        driver.click("#retry")
        time.sleep(1.0)
        state = wait_for(lambda: offline_page(driver), timeout=15, what="the offline page again")
        assert state["reason"].startswith("The certificate of localhost"), state
        # The server never answered a request: the certificate was refused before any.
        assert requests == [], requests
    finally:
        server.shutdown()
        server.server_close()


# --- downloads --------------------------------------------------------------------------------


class Chooser:
    """The shell's save chooser, driven with xdotool."""

    def __init__(self, world):
        self.world = world
        self.known = set(world.find_windows("^Save File$"))

    def wait(self):
        """Waits for a new "Save File" window and activates it."""
        window = wait_for(lambda: [w for w in self.world.find_windows("^Save File$") if w not in self.known],
                          timeout=15, what="the Save File chooser")[-1]
        self.known.add(window)
        self.world.x(["xdotool", "windowactivate", "--sync", window], check=True)
        time.sleep(0.3)
        return window

    def gone(self):
        wait_for(lambda: not [w for w in self.world.find_windows("^Save File$")], timeout=10,
                 what="the chooser to close")


def read(path):
    with open(path, "rb") as data:
        return data.read()


def leftovers(directory):
    return [name for name in os.listdir(directory) if name.endswith(".part")]


def visible_files(directory):
    return sorted(name for name in os.listdir(directory) if not name.startswith("."))


def download(world, driver, path):
    """Starts a download of `path` by navigating to it; returns the chooser once it is up."""
    chooser = Chooser(world)
    driver.execute(f"location.href = {path!r}")
    chooser.wait()
    return chooser


def wait_saved(target, what):
    wait_for(lambda: os.path.exists(target) and read(target) == PAYLOAD, timeout=15, what=what)


def attachment(name="report.bin"):
    return Route(PAYLOAD, "application/octet-stream",
                 headers={"Content-Disposition": f'attachment; filename="{name}"'})


def attachment_saved_under_the_suggested_name(world):
    world.origin.add_route("/report", attachment())
    driver = world.start_session()
    chooser = download(world, driver, "/report")
    # The suggested name is pre-filled and the chooser opens in the home folder (no Downloads
    # folder is configured here): Return alone saves it there.
    key(world, "Return")
    target = os.path.join(world.home, "report.bin")
    wait_saved(target, "the saved download")
    chooser.gone()
    assert leftovers(world.home) == [], os.listdir(world.home)
    # The download did not navigate the window away.
    assert driver.execute("return location.href") == DASHBOARD_URL
    no_engine_warnings(world)


def unshowable_type_saved_to_a_typed_path(world):
    world.origin.add_route("/export", Route(PAYLOAD, "application/x-zarn-export"))
    driver = world.start_session()
    download(world, driver, "/export")
    target = os.path.join(world.root, "typed", "export.data")
    os.makedirs(os.path.dirname(target))
    key(world, "ctrl+a")
    world.x(["xdotool", "type", "--delay", "10", target], check=True)
    key(world, "Return")
    wait_saved(target, "the saved export")
    assert leftovers(os.path.dirname(target)) == []
    no_engine_warnings(world)


def download_link_replaces_an_existing_file_after_confirmation(world):
    world.origin.add_route("/files/notes.txt", Route(PAYLOAD, "text/plain"))
    world.origin.add_page("/links", '<a id="get" href="/files/notes.txt" download="notes.txt">Get</a>')
    target = os.path.join(world.home, "notes.txt")
    with open(target, "wb") as old:
        old.write(b"old contents")
    driver = world.start_session()
    driver.navigate(f"{ORIGIN}/links")
    chooser = Chooser(world)
    driver.click("#get")
    chooser.wait()
    key(world, "Return")
    # The chooser asks before it replaces the file; until then the old bytes stay.
    time.sleep(0.8)
    assert read(target) == b"old contents"
    key(world, "alt+r")  # "_Replace"
    wait_for(lambda: read(target) == PAYLOAD, timeout=15, what="the replaced file")
    assert leftovers(world.home) == []
    no_engine_warnings(world)


def cancelling_the_chooser_cancels_the_download(world):
    world.origin.add_route("/report", attachment())
    driver = world.start_session()
    chooser = download(world, driver, "/report")
    key(world, "Escape")
    chooser.gone()
    time.sleep(1.0)
    assert visible_files(world.home) == [] and leftovers(world.home) == [], os.listdir(world.home)
    assert driver.execute("return location.href") == DASHBOARD_URL
    # The next download still asks, and saves.
    download(world, driver, "/report")
    key(world, "Return")
    wait_saved(os.path.join(world.home, "report.bin"), "the second download")
    no_engine_warnings(world)


BLOB_AND_DATA_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Generated</title></head><body>
<a id="blob" download="made.txt">blob</a>
<a id="data" download="made.txt" href="data:text/plain,made%20here">data</a>
<script>
document.getElementById('blob').href = URL.createObjectURL(new Blob(['made here'], {type: 'text/plain'}));
</script></body></html>"""


def blob_and_data_links_stay_refused(world):
    world.origin.add_page("/generated", BLOB_AND_DATA_PAGE)
    driver = world.start_session()
    driver.navigate(f"{ORIGIN}/generated")
    for link in ("#blob", "#data"):
        driver.click(link)
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            assert world.find_windows("^Save File$") == [], f"{link} raised the chooser"
            time.sleep(0.1)
    # Nothing saved, nothing handed to the desktop, and the page is still there.
    assert visible_files(world.home) == [] and leftovers(world.home) == [], os.listdir(world.home)
    assert world.opened() == [], world.opened()
    assert driver.execute("return document.title") == "Generated"


# --- keys ------------------------------------------------------------------------------------


KEYS_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Keys</title></head><body>
<script>
window.seen = [];
addEventListener('keydown', e => {
  window.seen.push(e.key);
  if (e.key === 'F5') e.preventDefault();
});
</script></body></html>"""


def reload_keys(world):
    driver = world.start_session()
    shell_window(world)
    before = count(world, "/dashboard")
    key(world, "F5")
    wait_for(lambda: count(world, "/dashboard") == before + 1, timeout=10, what="F5's reload")
    key(world, "ctrl+r")
    wait_for(lambda: count(world, "/dashboard") == before + 2, timeout=10, what="Ctrl+R's reload")
    key(world, "ctrl+shift+r")
    wait_for(lambda: count(world, "/dashboard") == before + 3, timeout=10, what="Ctrl+Shift+R's reload")
    dashboard = [headers for method, path, headers, _ in world.origin.requests if path == "/dashboard"]
    # An ordinary reload revalidates; the cache-bypassing one asks for a fresh copy.
    assert dashboard[-1].get("Cache-Control") == "no-cache", dashboard[-1]
    assert dashboard[-2].get("Cache-Control") != "no-cache", dashboard[-2]
    wait_for(lambda: driver.execute("return document.readyState") == "complete", timeout=10, what="the page")


def keys_the_page_takes_stay_with_the_page(world):
    world.origin.add_page("/keys", KEYS_PAGE)
    driver = world.start_session()
    driver.navigate(f"{ORIGIN}/keys")
    shell_window(world)
    before = count(world, "/keys")
    key(world, "F5")
    wait_for(lambda: "F5" in driver.execute("return window.seen"), timeout=10, what="the page to see F5")
    time.sleep(1.0)
    assert count(world, "/keys") == before, world.origin.paths_requested()
    # Control: a key the page does not cancel still reloads.
    key(world, "ctrl+r")
    wait_for(lambda: count(world, "/keys") == before + 1, timeout=10, what="Ctrl+R's reload")


# The engine's page zoom shows in the layout viewport: 1280 CSS pixels at 1.0, fewer when zoomed in.
ZOOM_PROBE = "return window.innerWidth"


def zoom_of(driver, start):
    return round(start / driver.execute(ZOOM_PROBE), 2)


def zoom_keys_hold_for_the_session(world):
    driver = world.start_session()
    shell_window(world)
    start = driver.execute(ZOOM_PROBE)
    key(world, "ctrl+plus")
    wait_for(lambda: zoom_of(driver, start) == 1.1, timeout=10, what="zoom in to 1.1")
    key(world, "ctrl+plus")
    wait_for(lambda: zoom_of(driver, start) == 1.25, timeout=10, what="zoom in to 1.25")
    # Another page of the service keeps the level.
    driver.navigate(f"{ORIGIN}/second")
    assert driver.execute("return document.title") == "Second page"
    assert zoom_of(driver, start) == 1.25
    key(world, "ctrl+0")
    wait_for(lambda: zoom_of(driver, start) == 1.0, timeout=10, what="the reset")
    key(world, "ctrl+minus")
    wait_for(lambda: zoom_of(driver, start) == 0.9, timeout=10, what="zoom out to 0.9")


def ctrl_q_quits_like_closing_the_window(world):
    shell = world.start_shell()
    shell_window(world)
    time.sleep(0.5)
    key(world, "ctrl+q")
    assert shell.wait(timeout=15) == 0, shell.stderr()
    state = os.path.join(world.xdg["XDG_CONFIG_HOME"], world.identifier, ".window-state.json")
    assert os.path.exists(state), os.listdir(world.xdg["XDG_CONFIG_HOME"])
    with open(state) as text:
        assert '"main"' in text.read()


def right_click(world, window, driver, css):
    """A real right-click on the element `css` of the page in `window`."""
    box = driver.execute(f"const r = document.querySelector({css!r}).getBoundingClientRect();"
                         "return [Math.round(r.left + 10), Math.round(r.top + r.height / 2)]")
    info = world.x(["xwininfo", "-id", window])
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    x = int(fields["Absolute upper-left X"]) + box[0]
    y = int(fields["Absolute upper-left Y"]) + box[1]
    world.x(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", "3"], check=True)


def open_link_in_browser_from_the_context_menu(world):
    driver = world.start_session()
    window = shell_window(world)
    # Even a link to the service host: the entry hands it to the desktop's browser.
    before = set(world.x(["xdotool", "search", "--onlyvisible", "--class", world.identifier]).split())
    right_click(world, window, driver, "#same")
    menu = wait_for(lambda: set(world.x(["xdotool", "search", "--onlyvisible", "--class", world.identifier]).split()) - before,
                    timeout=10, what="the context menu")
    assert "_NET_WM_WINDOW_TYPE_POPUP_MENU" in world.x(["xprop", "-id", menu.pop(), "_NET_WM_WINDOW_TYPE"])
    time.sleep(0.2)
    key(world, "Down", "Return")  # its first entry, "Open Link in Browser"
    wait_for(lambda: world.opened(), timeout=10, what="the hand-over to the desktop")
    assert world.opened() == [{"argv": ["xdg-open", f"{ORIGIN}/second"], "sid_is_self": True}], world.opened()
    assert driver.execute("return location.href") == DASHBOARD_URL


def window_class_is_the_identifier(world):
    shell = world.start_shell()
    window = world.wait_for_window("^Zarn$")
    # Both halves of WM_CLASS are the application identifier: the instance is the program name
    # (what GTK's Wayland backend sends as the app ID), the class what StartupWMClass names.
    wm_class = world.x(["xprop", "-id", window, "WM_CLASS"])
    assert wm_class.strip() == f'WM_CLASS(STRING) = "{world.identifier}", "{world.identifier}"', wm_class
    assert os.path.basename(world.binary) != world.identifier
    assert shell.running()


def no_engine_warnings(world):
    text = world.driver_shell_stderr()
    assert "CRITICAL" not in text and "failed to save download" not in text, text


GROUPS = {
    "offline": [
        offline_page_while_the_origin_is_down_then_try_again,
        cancelled_and_refused_navigations_leave_the_page_alone,
        certificate_error_shows_the_page_without_a_way_to_proceed,
    ],
    "downloads": [
        attachment_saved_under_the_suggested_name,
        unshowable_type_saved_to_a_typed_path,
        download_link_replaces_an_existing_file_after_confirmation,
        cancelling_the_chooser_cancels_the_download,
        blob_and_data_links_stay_refused,
    ],
    "keys": [
        reload_keys,
        keys_the_page_takes_stay_with_the_page,
        zoom_keys_hold_for_the_session,
        ctrl_q_quits_like_closing_the_window,
        window_class_is_the_identifier,
        open_link_in_browser_from_the_context_menu,
    ],
}

# "python3 test_polish.py GROUP [case ...]" runs one group; without a group, all of them.
if len(sys.argv) > 1 and sys.argv[1] in GROUPS:
    selected = GROUPS[sys.argv.pop(1)]
else:
    selected = [case for group in GROUPS.values() for case in group]
run_cases(selected)
