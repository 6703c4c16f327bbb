"""End to end: the offline page, downloads through the save chooser, the window's keys, on the
real shell (the test variant, service origin http://localhost:47300) under Xvfb with openbox."""

import http.server
import os
import stat
import ssl
import subprocess
import sys
import threading
import time

from harness import ORIGIN, OriginServer, Route, WebDriverError, run_cases, wait_for
from offline_fixtures import offline_page, origin_down
from update_fixtures import SessionBus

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

    def wait_active(self):
        """Activates the newest chooser again, after something else may have taken the focus."""
        window = self.world.find_windows("^Save File$")[-1]
        self.world.x(["xdotool", "windowactivate", "--sync", window], check=True)
        time.sleep(0.3)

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


def answer_within(driver, script, seconds):
    """What `script` returns, or None when the page has not answered within `seconds`."""
    answers = []
    asking = threading.Thread(target=lambda: answers.append(driver.execute(script)), daemon=True)
    asking.start()
    asking.join(seconds)
    return answers[0] if answers else None


class SlowDisk:
    """A folder on a disk as slow as the test needs: the call-watching shim holds every sync of
    a file right in it until `release`. The save of a large download takes as long."""

    def __init__(self, world):
        self.folder = os.path.join(world.root, "held")
        os.makedirs(self.folder)
        self.target = os.path.join(self.folder, "report.bin")
        self._release = os.path.join(world.root, "release-the-sync")
        self._log = os.path.join(world.root, "calls.log")
        self.env = {"LD_PRELOAD": os.environ["ZARN_SYSCALL_SHIM"], "ZARN_SHIM_LOG": self._log,
                    "ZARN_SHIM_HOLD_FSYNC": self.folder, "ZARN_SHIM_RELEASE": self._release}

    def save_into(self, world):
        """Types the target into the open chooser and waits until its save's sync is held."""
        key(world, "ctrl+a")
        world.x(["xdotool", "type", "--delay", "10", self.target], check=True)
        key(world, "Return")
        held = f"fsync-held {self.folder}/"
        wait_for(lambda: os.path.exists(self._log) and held in open(self._log).read(), timeout=15,
                 what="the save's sync")

    def release(self):
        open(self._release, "w").close()


def window_answers_while_a_finished_download_is_saved(world):
    disk = SlowDisk(world)
    world.origin.add_route("/report", attachment())
    driver = world.start_session(extra_env=disk.env)
    try:
        download(world, driver, "/report")
        disk.save_into(world)
        answer = answer_within(driver, "return document.title", 10)
        assert answer == "Test dashboard", f"the window did not answer while the download was saved: {answer!r}"
        assert not os.path.exists(disk.target), os.listdir(disk.folder)
        # The partial file went before the saved one is put in place: nobody looking at the
        # folder ever sees both.
        assert leftovers(disk.folder) == [], os.listdir(disk.folder)
    finally:
        disk.release()
    wait_saved(disk.target, "the saved download once the sync returned")
    assert sorted(os.listdir(disk.folder)) == ["report.bin"], os.listdir(disk.folder)
    no_engine_warnings(world)


def quitting_while_a_download_is_saved_waits_for_the_file(world):
    disk = SlowDisk(world)
    world.origin.add_route("/report", attachment())
    world.origin.add_page("/dashboard", AUTO_DOWNLOAD_DASHBOARD.replace("/big", "/report"))
    chooser = Chooser(world)
    shell = world.start_shell(disk.env)
    try:
        chooser.wait()
        disk.save_into(world)
        # The transfer is complete, so closing the window asks nothing; the exit waits for the
        # save instead of cutting it off.
        world.close_window(shell_window(world))
        wait_for(lambda: not world.find_windows("^Zarn$"), timeout=10, what="the window to close")
        time.sleep(0.5)
        assert shell.running(), "the shell ended while a download was being saved"
    finally:
        disk.release()
    assert shell.wait(timeout=15) == 0, shell.stderr()
    assert read(disk.target) == PAYLOAD
    assert sorted(os.listdir(disk.folder)) == ["report.bin"], os.listdir(disk.folder)


def blocked_in_the_open(pid):
    """Whether a thread of `pid` waits in the open of a pipe that has no reader."""
    tasks = f"/proc/{pid}/task"
    return any(open(f"{tasks}/{task}/wchan").read().strip() == "wait_for_partner" for task in os.listdir(tasks))


def quitting_while_a_download_waits_for_a_pipe_reader_ends(world):
    # A pipe chosen as the target takes the bytes only once something reads it; the window
    # closing must not leave the shell running, unseen, until then.
    target = os.path.join(world.home, "report.bin")
    os.mkfifo(target)
    world.origin.add_route("/report", attachment())
    world.origin.add_page("/dashboard", AUTO_DOWNLOAD_DASHBOARD.replace("/big", "/report"))
    chooser = Chooser(world)
    shell = world.start_shell()
    chooser.wait()
    key(world, "Return")
    time.sleep(0.8)
    key(world, "alt+r")  # "_Replace": the chooser asks, as for any existing file
    wait_for(lambda: blocked_in_the_open(shell.popen.pid), timeout=15, what="the save waiting for a reader")
    world.close_window(shell_window(world))
    assert shell.wait(timeout=15) == 0, shell.stderr()
    assert stat.S_ISFIFO(os.stat(target).st_mode) and leftovers(world.home) == [], os.listdir(world.home)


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


# --- what downloads say: the bar, the failure dialog, the question at quit ----------------------

BIG = 1_000_000
FIRST_PART = 100_000
BIG_PART = bytes(range(256)) * (BIG // 256) + bytes(BIG % 256)


def attachment_head(name, length, version="1.1"):
    return (f"HTTP/{version} 200 OK\r\nContent-Type: application/octet-stream\r\n"
            f"Content-Disposition: attachment; filename=\"{name}\"\r\nContent-Length: {length}\r\n\r\n").encode()


class HeldDownload:
    """An attachment of 1,000,000 bytes whose first 100,000 go out at once; the rest waits for
    `release()`. With `close_early`, the server closes the connection after the first part
    instead, speaking HTTP/1.0, where the engine takes the close for the end of the body."""

    def __init__(self, name="big.bin", close_early=False):
        self.name = name
        self.close_early = close_early
        self.released = threading.Event()

    def __call__(self, request):
        request.close_connection = True
        try:
            request.wfile.write(attachment_head(self.name, BIG, "1.0" if self.close_early else "1.1"))
            request.wfile.write(BIG_PART[:FIRST_PART])
            request.wfile.flush()
            if self.close_early or not self.released.wait(60):
                return
            request.wfile.write(BIG_PART[FIRST_PART:])
        except (BrokenPipeError, ConnectionResetError):
            pass  # cancelled: the engine closed the connection

    def release(self):
        self.released.set()


KILLABLE_SERVER = r"""
import socket, sys, time
payload = sys.stdin.buffer.read()
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
request = b""
while b"\r\n\r\n" not in request:
    request += connection.recv(4096)
connection.sendall(payload)
time.sleep(600)
"""


def killable_download(world, name):
    """A server process on its own loopback port that sends an attachment's head and first part
    and then stalls, to be killed mid-transfer. Returns (process, URL)."""
    payload = attachment_head(name, BIG) + BIG_PART[:FIRST_PART]
    server = subprocess.Popen([sys.executable, "-c", KILLABLE_SERVER], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    world._stack.append(lambda: (server.kill(), server.wait()))
    server.stdin.write(payload)
    server.stdin.close()
    port = int(server.stdout.readline())
    return server, f"http://localhost:{port}/{name}"


def bar_text(bus):
    bar = bus.info_bar()
    return bar["texts"] if bar else None


def wait_bar(bus, texts, what):
    return wait_for(lambda: (bar := bus.info_bar()) and bar["texts"] == texts and bar, timeout=20, step=0.3,
                    what=f"{what}: the bar to say {texts} (it says {bar_text(bus)})")


def wait_no_bar(bus, timeout=20):
    wait_for(lambda: bus.info_bar() is None, timeout=timeout, step=0.3, what="the bar to close")


def transient_for(world, window):
    return world.x(["xprop", "-id", window, "WM_TRANSIENT_FOR"]).strip().rsplit(" ", 1)[-1]


def same_window(a, b):
    return int(a, 16 if a.startswith("0x") else 10) == int(b, 16 if b.startswith("0x") else 10)


def progress_then_saved_path_and_open_folder(world):
    held = HeldDownload()
    world.origin.add_handler("/big", held)
    bus = SessionBus(world)
    driver = world.start_session(bus.env(accessibility=True))
    main = world.wait_for_window("^Zarn$")
    before = set(os.listdir(world.home))
    chooser = download(world, driver, "/big")
    # The chooser belongs to the main window.
    assert same_window(transient_for(world, world.find_windows("^Save File$")[-1]), main)
    key(world, "Return")
    chooser.gone()
    target = os.path.join(world.home, "big.bin")
    bar = wait_bar(bus, ["Downloading big.bin: 100.0 kB of 1.0 MB"], "the first part")
    assert "Cancel" in bar["buttons"] and "Open Folder" not in bar["buttons"], bar
    assert not os.path.exists(target)
    held.release()
    bar = wait_bar(bus, [f"Saved as {target}."], "the whole file")
    assert read(target) == BIG_PART
    assert "Open Folder" in bar["buttons"] and "Cancel" not in bar["buttons"], bar
    bus.press_in_info_bar("Open Folder")
    wait_for(lambda: world.opened(), timeout=10, what="the folder handed to the desktop")
    assert world.opened() == [{"argv": ["xdg-open", f"file://{world.home}"], "sid_is_self": True}], world.opened()
    wait_no_bar(bus)
    assert set(os.listdir(world.home)) - before == {"big.bin"}, os.listdir(world.home)
    no_engine_warnings(world, accessibility=True)


def cancel_in_the_bar_removes_the_partial_file(world):
    held = HeldDownload()
    world.origin.add_handler("/big", held)
    world.origin.add_route("/report", attachment())
    bus = SessionBus(world)
    driver = world.start_session(bus.env(accessibility=True))
    before = set(os.listdir(world.home))
    download(world, driver, "/big")
    key(world, "Return")
    wait_bar(bus, ["Downloading big.bin: 100.0 kB of 1.0 MB"], "the first part")
    # The engine's partial file sits in a hidden directory of ours beside the target.
    assert [name for name in set(os.listdir(world.home)) - before if name.endswith(".part")], os.listdir(world.home)
    bus.press_in_info_bar("Cancel")
    wait_no_bar(bus, timeout=10)
    held.release()
    wait_for(lambda: set(os.listdir(world.home)) == before, timeout=10,
             what=f"the partial file to go (left: {set(os.listdir(world.home)) - before})")
    assert world.find_windows("^Download failed$") == []
    # The next download goes through, and its bar closes by itself.
    download(world, driver, "/report")
    key(world, "Return")
    target = os.path.join(world.home, "report.bin")
    wait_bar(bus, [f"Saved as {target}."], "the second download")
    assert read(target) == PAYLOAD
    wait_no_bar(bus, timeout=20)
    assert set(os.listdir(world.home)) - before == {"report.bin"}, os.listdir(world.home)
    assert world.opened() == []
    no_engine_warnings(world, accessibility=True)


def dismiss_failure(world, bus, name, reason_start):
    """Waits for the failure dialog, checks what it says, and answers it."""
    shown = bus.dialog("Download failed")
    assert shown["role"] == "alert", shown
    assert shown["texts"][0] == "Download failed" and shown["texts"][1].startswith(f"{name} was not saved: {reason_start}"), shown
    dialog = world.wait_for_window("^Download failed$")
    assert same_window(transient_for(world, dialog), world.wait_for_window("^Zarn$"))
    world.x(["xdotool", "windowactivate", "--sync", dialog], check=True)
    time.sleep(0.3)
    key(world, "Return")
    wait_for(lambda: not world.find_windows("^Download failed$"), timeout=10, what="the dialog to close")
    return shown["texts"][1]


def truncated_and_killed_transfers_are_not_saved(world):
    world.origin.add_handler("/short", HeldDownload("short.bin", close_early=True))
    bus = SessionBus(world)
    driver = world.start_session(bus.env(accessibility=True))
    before = set(os.listdir(world.home))

    # Announces 1,000,000 bytes and closes after 100,000: the engine calls that finished.
    download(world, driver, "/short")
    key(world, "Return")
    text = dismiss_failure(world, bus, "short.bin", "the connection closed after 100.0 kB of 1.0 MB")
    assert text == "short.bin was not saved: the connection closed after 100.0 kB of 1.0 MB.", text
    bar = wait_bar(bus, [text], "the failure")
    assert "Cancel" not in bar["buttons"] and "Open Folder" not in bar["buttons"], bar
    assert set(os.listdir(world.home)) == before, os.listdir(world.home)

    # A server killed mid-transfer: the engine reports the failure.
    server, url = killable_download(world, "killed.bin")
    download(world, driver, url)
    key(world, "Return")
    wait_bar(bus, ["Downloading killed.bin: 100.0 kB of 1.0 MB"], "the first part")
    server.kill()
    dismiss_failure(world, bus, "killed.bin", "")
    assert set(os.listdir(world.home)) == before, os.listdir(world.home)

    # Killed while the chooser is still open: the user is told once the place is chosen.
    server, url = killable_download(world, "gone.bin")
    chooser = download(world, driver, url)
    server.kill()
    server.wait()
    time.sleep(1.0)
    chooser.wait_active()
    key(world, "Return")
    dismiss_failure(world, bus, "gone.bin", "")
    assert set(os.listdir(world.home)) == before, os.listdir(world.home)
    assert not os.path.exists(os.path.join(world.home, "short.bin"))
    assert "failed to save download: the connection closed after" in world.driver_shell_stderr()


AUTO_DOWNLOAD_DASHBOARD = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>Test dashboard</title></head>
<body><script>location.href = '/big';</script></body></html>"""


def quitting_mid_download_asks(world):
    held = HeldDownload()
    world.origin.add_handler("/big", held)
    world.origin.add_page("/dashboard", AUTO_DOWNLOAD_DASHBOARD)
    bus = SessionBus(world)
    before = set(os.listdir(world.home))
    chooser = Chooser(world)
    shell = world.start_shell(bus.env(accessibility=True))
    chooser.wait()
    key(world, "Return")
    wait_bar(bus, ["Downloading big.bin: 100.0 kB of 1.0 MB"], "the first part")
    main = shell_window(world)

    # Ctrl+Q asks; closing the question keeps the shell and the download.
    key(world, "ctrl+q")
    question = bus.dialog("Cancel the download and quit?")
    assert question["texts"][:2] == ["Cancel the download and quit?", "big.bin is still downloading."], question
    assert question["buttons"] == ["Quit", "Keep Downloading"], question
    dialog = world.wait_for_window("^Cancel the download and quit\\?$")
    assert same_window(transient_for(world, dialog), main)
    world.close_window(dialog)
    wait_for(lambda: not world.find_windows("^Cancel the download and quit"), timeout=10, what="the question to close")
    time.sleep(0.5)
    assert shell.running(), shell.stderr()
    assert world.find_windows("^Zarn$"), "the main window closed"
    assert bar_text(bus) == ["Downloading big.bin: 100.0 kB of 1.0 MB"]

    # Ctrl+W asks the same; Enter presses the default, "Keep Downloading".
    world.x(["xdotool", "windowactivate", "--sync", main], check=True)
    time.sleep(0.3)
    key(world, "ctrl+w")
    bus.dialog("Cancel the download and quit?")
    dialog = world.wait_for_window("^Cancel the download and quit\\?$")
    world.x(["xdotool", "windowactivate", "--sync", dialog], check=True)
    time.sleep(0.3)
    key(world, "Return")
    wait_for(lambda: not world.find_windows("^Cancel the download and quit"), timeout=10, what="the question to close")
    time.sleep(0.5)
    assert shell.running(), shell.stderr()
    assert bar_text(bus) == ["Downloading big.bin: 100.0 kB of 1.0 MB"]

    # Closing the window asks again; "Quit" cancels the download and ends the shell.
    world.close_window(main)
    bus.dialog("Cancel the download and quit?")
    dialog = world.wait_for_window("^Cancel the download and quit\\?$")
    world.x(["xdotool", "windowactivate", "--sync", dialog], check=True)
    time.sleep(0.3)
    key(world, "shift+Tab", "Return")  # from the default to "Quit"
    assert shell.wait(timeout=15) == 0, shell.stderr()
    held.release()
    assert set(os.listdir(world.home)) - before <= {".dbus"}, os.listdir(world.home)
    assert leftovers(world.home) == [] and visible_files(world.home) == [], os.listdir(world.home)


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


def no_engine_warnings(world, accessibility=False):
    text = world.driver_shell_stderr()
    if accessibility:
        # With an accessibility client reading a shell under automation, the toolkit's
        # accessibility bridge logs its own criticals about objects without a state set (not
        # seen without automation); they say nothing about the shell.
        text = "\n".join(line for line in text.splitlines()
                         if "Atk-CRITICAL" not in line and "g_object_unref: assertion 'G_IS_OBJECT" not in line)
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
        window_answers_while_a_finished_download_is_saved,
        quitting_while_a_download_is_saved_waits_for_the_file,
        quitting_while_a_download_waits_for_a_pipe_reader_ends,
    ],
    "download_feedback": [
        progress_then_saved_path_and_open_folder,
        cancel_in_the_bar_removes_the_partial_file,
        truncated_and_killed_transfers_are_not_saved,
        quitting_mid_download_asks,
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
