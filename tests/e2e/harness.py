"""End-to-end harness: the real shell binary under Xvfb with openbox, a fake desktop opener,
the test origin on 127.0.0.1:47300 and WebKitWebDriver. Python standard library only.

Typical use (see README.md in this folder):

    from harness import World, run_cases

    def case_title(world):
        shell = world.start_shell()
        window = world.wait_for_window("Zarn")
        assert world.window_name(window) == "Zarn"

    run_cases([case_title])

Every case gets a fresh World: its own display, window manager, temporary HOME and XDG
directories, fake launchers and origin server. Everything it starts is stopped when the
case ends, whatever happens.
"""

import fcntl
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

from window_manager import request_close

ORIGIN_HOST = "localhost"
ORIGIN_PORT = 47300
ORIGIN = f"http://{ORIGIN_HOST}:{ORIGIN_PORT}"
SCREEN = (1920, 1080)
LAUNCHERS = ("xdg-open", "gio", "gnome-open", "kde-open")

# The test variant's shell and its application identifier; CTest passes both.
SHELL_BINARY = os.environ.get("ZARN_SHELL_BINARY", "")
SHELL_IDENTIFIER = os.environ.get("ZARN_SHELL_IDENTIFIER", "localhost.desktop")


def wait_for(predicate, timeout=10.0, step=0.05, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception as error:  # a probe that is not ready yet may raise
            last_error = error
            value = None
        if value:
            return value
        time.sleep(step)
    suffix = f" (last error: {last_error})" if last_error else ""
    raise AssertionError(f"timed out after {timeout} s waiting for {what}{suffix}")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# The test dashboard: links to the service host, a subdomain, a foreign site and a new tab.
DASHBOARD = f"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Test dashboard</title></head>
<body>
<h1 id="heading">Test dashboard</h1>
<p><a id="same" href="{ORIGIN}/second">Same host</a></p>
<p><a id="subdomain" href="http://sub.{ORIGIN_HOST}:{ORIGIN_PORT}/second">Subdomain</a></p>
<p><a id="foreign" href="http://foreign.example/page?x=1">Foreign site</a></p>
<p><a id="blank" href="{ORIGIN}/second" target="_blank">New tab</a></p>
<p><a id="file" href="file:///etc/hostname">Local file</a></p>
</body></html>
"""

SECOND = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Second page</title></head>
<body><h1 id="heading">Second page</h1></body></html>
"""


class _QuietServer(http.server.ThreadingHTTPServer):
    """Closing web views drop connections mid-request; that is not a test failure."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            super().handle_error(request, client_address)


class Route:
    def __init__(self, body, content_type="text/html; charset=utf-8", status=200, headers=None):
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type = content_type
        self.status = status
        self.headers = headers or {}


class OriginServer:
    """The test origin on 127.0.0.1:47300 (the test variant's service origin).

    `add_page(path, html)` / `add_route(path, Route(...))` serve fixed answers;
    `add_handler(path, fn)` calls fn(request_handler) for GET and POST to that path and lets it
    answer itself. Every request is appended to `requests` as (method, path, headers, body),
    and to `arrivals` as (time.monotonic() when it arrived, path).
    """

    def __init__(self, port=ORIGIN_PORT):
        self.routes = {}
        self.handlers = {}
        self.requests = []
        self.arrivals = []
        self.add_page("/dashboard", DASHBOARD)
        self.add_page("/second", SECOND)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                server.arrivals.append((time.monotonic(), self.path))
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path = self.path.split("?", 1)[0]
                server.requests.append((self.command, self.path, dict(self.headers), body))
                if path in server.handlers:
                    server.handlers[path](self)
                    return
                route = server.routes.get(path)
                if route is None:
                    route = Route("not found", "text/plain", 404)
                self.send_response(route.status)
                self.send_header("Content-Type", route.content_type)
                self.send_header("Content-Length", str(len(route.body)))
                for name, value in route.headers.items():
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(route.body)

            do_GET = _serve
            do_POST = _serve

        # CTest keeps tests on this port apart (RESOURCE_LOCK); a run outside CTest may still
        # meet another one, so wait a bounded time for the port.
        self.httpd = wait_for(lambda: _QuietServer(("127.0.0.1", port), Handler),
                              timeout=60, step=0.5, what=f"port {port} to be free")
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def add_page(self, path, html):
        self.routes[path] = Route(html)

    def add_route(self, path, route):
        self.routes[path] = route

    def add_handler(self, path, fn):
        self.handlers[path] = fn

    def paths_requested(self):
        return [path for _, path, _, _ in self.requests]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class WebDriver:
    """A minimal W3C WebDriver client for WebKitWebDriver."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session_id = None

    def request(self, method, path, payload=None, timeout=30):
        data = json.dumps(payload).encode() if payload is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            return json.loads(error.read() or b"{}")

    def new_session(self, binary, timeout=30):
        """Opens a session on `binary`; returns the driver's answer (its "value")."""
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        try:
            value = self.request("POST", "/session", capabilities, timeout=timeout).get("value", {})
        except (TimeoutError, urllib.error.URLError) as error:
            value = {"error": f"no answer within {timeout} s: {error}"}
        self.session_id = value.get("sessionId") if isinstance(value, dict) else None
        return value

    def _session(self, method, path, payload=None, timeout=30):
        if not self.session_id:
            raise AssertionError("no WebDriver session")
        value = self.request(method, f"/session/{self.session_id}{path}", payload, timeout).get("value")
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(value)
        return value

    def execute(self, script, *args):
        """Runs `script` (a function body) in the page and returns its JSON result."""
        return self._session("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._session("POST", "/execute/async", {"script": script, "args": list(args)})

    def set_timeouts(self, **milliseconds):
        """E.g. set_timeouts(pageLoad=2000, script=5000)."""
        return self._session("POST", "/timeouts", milliseconds)

    def navigate(self, url):
        return self._session("POST", "/url", {"url": url})

    def current_url(self):
        return self._session("GET", "/url")

    def title(self):
        return self._session("GET", "/title")

    def find(self, css):
        value = self._session("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, css):
        return self._session("POST", f"/element/{self.find(css)}/click", {})

    def window_rect(self):
        return self._session("GET", "/window/rect")

    def delete_session(self):
        if self.session_id:
            try:
                self.request("DELETE", f"/session/{self.session_id}", timeout=10)
            except Exception:
                pass
            self.session_id = None


class WebDriverError(AssertionError):
    def __init__(self, value):
        super().__init__(f"{value.get('error')}: {value.get('message')}")
        self.value = value


class ShellProcess:
    """A shell started directly (not through WebDriver)."""

    def __init__(self, popen, stderr_path):
        self.popen = popen
        self.stderr_path = stderr_path

    def wait(self, timeout=15):
        return self.popen.wait(timeout=timeout)

    def stderr(self):
        with open(self.stderr_path, errors="replace") as err:
            return err.read()

    def running(self):
        return self.popen.poll() is None


def _display_numbers():
    """Display numbers free for this case, each with the descriptor that claims it: an flock on
    a file of its own in /tmp that every test on the machine sees, held until it is closed. A
    server started with -displayfd alone picks the first number whose socket is free, and the
    abstract sockets belong to a network namespace: two tests in namespaces of their own picked
    the same number, and one server then failed on the keymap file the other was writing for
    that number."""
    for number in range(20, 1000):
        fd = os.open(f"/tmp/zarn-e2e-display-{number}.lock", os.O_CREAT | os.O_RDWR | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        yield number, fd


class World:
    """One case's private desktop. Use as a context manager, or through run_cases()."""

    def __init__(self, binary=None, identifier=None, origin=True):
        self.binary = binary or SHELL_BINARY
        self.identifier = identifier or SHELL_IDENTIFIER
        if not self.binary:
            raise AssertionError("ZARN_SHELL_BINARY is not set")
        if not os.access(self.binary, os.X_OK):
            raise AssertionError(f"the shell binary {self.binary} is missing or not executable")
        self._stack = []
        self.root = tempfile.mkdtemp(prefix="zarn-e2e-")
        self._stack.append(lambda: shutil.rmtree(self.root, ignore_errors=True))
        self.home = self._dir("home")
        self.xdg = {name: self._dir(name.lower()) for name in
                    ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")}
        os.chmod(self.xdg["XDG_RUNTIME_DIR"], 0o700)
        self.fake_bin = self._dir("fake-bin")
        self.opened_file = os.path.join(self.root, "opened.jsonl")
        self.opened_env_file = os.path.join(self.root, "opened-env.jsonl")
        self._write_fake_launchers()
        self.display = None
        self._start_display()
        self.origin = OriginServer() if origin else None
        if self.origin:
            self._stack.append(self.origin.stop)
        self.driver = None

    # --- set-up -----------------------------------------------------------------------------

    def _dir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path)
        return path

    def _write_fake_launchers(self):
        # Each fake appends one JSON line: its own name and its arguments; and one line with the
        # environment it was given to a file of its own.
        for name in LAUNCHERS:
            path = os.path.join(self.fake_bin, name)
            with open(path, "w") as script:
                script.write("#!/usr/bin/python3\n"
                             "import json, os, sys\n"
                             f"with open({self.opened_file!r}, 'a') as out:\n"
                             "    out.write(json.dumps({'argv': [os.path.basename(sys.argv[0])] + sys.argv[1:],"
                             " 'sid_is_self': os.getsid(0) == os.getpid()}) + '\\n')\n"
                             f"with open({self.opened_env_file!r}, 'a') as out:\n"
                             "    out.write(json.dumps(dict(os.environ)) + '\\n')\n")
            os.chmod(path, 0o755)

    def _start_display(self):
        # Only the abstract socket, which belongs to this network namespace. The socket files in
        # /tmp/.X11-unix are shared by every namespace on the machine: each server that takes a
        # number replaces the file, so a client that falls back to the file (one whose own
        # server is gone, or one left running by an earlier case) reached some other case's
        # display and acted on its windows.
        for number, claim in _display_numbers():
            read_fd, write_fd = os.pipe()
            xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                 "-nolisten", "tcp", "-nolisten", "unix"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_fd)
            self._stack.append(lambda xvfb=xvfb: stop_process(xvfb))
            with os.fdopen(read_fd) as reader:
                ready = reader.readline().strip()
            if ready:
                self._stack.append(lambda claim=claim: os.close(claim))
                break
            # Another X server holds the number (its lock file): the next one.
            os.close(claim)
        else:
            raise AssertionError("Xvfb did not start")
        self.display = f":{number}"
        self._wm = None
        # What openbox did (it logs every request it handles), for a failure's report.
        self.wm_log = os.path.join(self.root, "openbox.log")

        def window_manager_up():
            # A loaded machine can be slow to bring openbox up; start it again if it died.
            if self._wm is None or self._wm.poll() is not None:
                with open(self.wm_log, "ab") as log:
                    self._wm = subprocess.Popen(["openbox", "--sm-disable", "--debug"], env=self.base_env(),
                                                stdout=log, stderr=subprocess.STDOUT)
                self._stack.append(lambda wm=self._wm: stop_process(wm))
            return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])

        try:
            wait_for(window_manager_up, timeout=40, step=0.2, what="openbox")
        except AssertionError as error:
            with open(self.wm_log, errors="replace") as log:
                tail = log.read()[-2000:]
            state = "running" if xvfb.poll() is None else f"ended with {xvfb.returncode}"
            raise AssertionError(f"{error}; Xvfb on {self.display} {state}; openbox's log ends:\n{tail}") from None

    def base_env(self, extra=None):
        env = {key: value for key, value in os.environ.items()
               if key not in ("WEBVIEW_AUTOMATION", "APPDIR", "APPIMAGE", "GTK_MODULES", "WAYLAND_DISPLAY")}
        env.update(self.xdg)
        env.update({
            "HOME": self.home,
            "DISPLAY": self.display or "",
            "PATH": self.fake_bin + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if extra:
            for key, value in extra.items():
                if value is None:
                    env.pop(key, None)
                else:
                    env[key] = value
        return env

    # --- the shell ----------------------------------------------------------------------------

    def start_shell(self, extra_env=None, binary=None, command=None, cwd=None):
        """Starts the shell directly (or `command`, a whole argument list); returns a
        ShellProcess whose stderr goes to a file."""
        stderr_path = os.path.join(self.root, f"shell-stderr-{len(self._stack)}.txt")
        err = open(stderr_path, "wb")
        popen = subprocess.Popen(command or [binary or self.binary], env=self.base_env(extra_env),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                 start_new_session=True, cwd=cwd)
        err.close()
        self._stack.append(lambda: stop_process(popen, group=True))
        return ShellProcess(popen, stderr_path)

    def start_driver(self, automation=True, extra_env=None):
        """Starts WebKitWebDriver on a free port, with the shell's environment."""
        env = dict(extra_env or {})
        env["WEBVIEW_AUTOMATION"] = "true" if automation else None
        port = free_port()
        self.driver_stderr = os.path.join(self.root, "driver-stderr.txt")
        err = open(self.driver_stderr, "wb")
        popen = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.base_env(env),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                 start_new_session=True)
        err.close()
        self._stack.append(lambda: stop_process(popen, group=True))
        self.driver_process = popen
        driver = WebDriver(port)
        wait_for(lambda: driver.request("GET", "/status", timeout=2).get("value", {}).get("ready"),
                 timeout=10, what="WebKitWebDriver")
        self._stack.append(driver.delete_session)
        self.driver = driver
        return driver

    def start_session(self, extra_env=None, timeout=30):
        """Starts the driver and a session on the shell; waits until the page has loaded."""
        driver = self.start_driver(True, extra_env)
        value = driver.new_session(self.binary, timeout=timeout)
        if not driver.session_id:
            raise AssertionError(f"no session: {value}; driver said: {self.read(self.driver_stderr)}")
        wait_for(lambda: driver.execute("return document.readyState") == "complete", timeout=15,
                 what="the page to load")
        return driver

    def driver_shell_stderr(self):
        """A shell started by the driver writes to the driver's standard error."""
        return self.read(self.driver_stderr)

    # --- the desktop ----------------------------------------------------------------------------

    def x(self, args, check=False, timeout=10):
        done = subprocess.run(args, env=self.base_env(), capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{args} failed: {done.stderr}")
        return done.stdout

    def find_windows(self, name):
        """Ids of the visible windows whose title matches `name` (a regular expression)."""
        return self.x(["xdotool", "search", "--onlyvisible", "--name", name]).split()

    def wait_for_window(self, name, timeout=15):
        return wait_for(lambda: (self.find_windows(name) or [None])[0], timeout=timeout, what=f"window {name!r}")

    def window_name(self, window):
        return self.x(["xdotool", "getwindowname", window]).strip()

    def window_size(self, window):
        """Inner size (width, height) of a client window, from xwininfo."""
        info = self.x(["xwininfo", "-id", window])
        fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
        return int(fields["Width"]), int(fields["Height"])

    def window_pid(self, window):
        return int(self.x(["xdotool", "getwindowpid", window]).strip())

    def close_window(self, window):
        """Asks the window manager to close the window, as the user's Alt+F4 or the title bar's
        close button does; openbox sends the client WM_DELETE_WINDOW either way.

        Not a synthetic Alt+F4: the first XTEST key on a display switches the server's keyboard
        device, openbox drops and grabs its key bindings again, and a key that arrives in
        between goes to the focused window instead, so the close was sometimes lost."""
        request_close(self.display, window)

    def close_and_wait(self, shell, window, timeout=15):
        """Closes `window` as close_window() does and waits for `shell` to end; returns its
        status. If it does not end in time, fails with what the desktop and the shell show."""
        self.close_window(window)
        try:
            return shell.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the shell did not end within {timeout} s of the close request\n"
                                 + self.describe_stuck(shell, window)) from None

    def describe_stuck(self, shell, window):
        """What a close that did not end the shell left behind: the window's state on the
        display, the active window, the shell's threads and its standard error."""
        lines = [f"window {window}: " + _first_line(self.x(["xwininfo", "-id", window]), "Map State")
                 + "; " + self.x(["xprop", "-id", window, "WM_STATE", "_NET_WM_STATE"]).replace("\n", " ").strip(),
                 "active: " + self.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).strip(),
                 "clients: " + self.x(["xprop", "-root", "_NET_CLIENT_LIST"]).strip(),
                 "input focus: " + self.x(["xdotool", "getwindowfocus"]).strip()]
        pid = shell.popen.pid
        for task in sorted(os.listdir(f"/proc/{pid}/task")) if os.path.isdir(f"/proc/{pid}/task") else []:
            comm = self.read(f"/proc/{pid}/task/{task}/comm").strip()
            wchan = self.read(f"/proc/{pid}/task/{task}/wchan").strip()
            stat = self.read(f"/proc/{pid}/task/{task}/stat").rsplit(")", 1)[-1].split()[:1]
            lines.append(f"thread {task} {comm}: {' '.join(stat)} {wchan}")
        if shutil.which("gdb") and shell.running():
            stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 25"],
                                    capture_output=True, text=True, timeout=60)
            lines.append("stacks:\n" + stacks.stdout[-12000:])
        lines.append("shell stderr:\n" + shell.stderr())
        lines.append("openbox, last lines:\n" + "\n".join(self.read(self.wm_log).splitlines()[-25:]))
        return "\n".join(lines)

    def screenshot(self, path):
        self.x(["import", "-window", "root", path], timeout=20)

    # --- records ------------------------------------------------------------------------------

    def opened(self):
        """What the fake launchers recorded: a list of {"argv": [...], "sid_is_self": bool}."""
        if not os.path.exists(self.opened_file):
            return []
        with open(self.opened_file) as lines:
            return [json.loads(line) for line in lines if line.strip()]

    def opened_environments(self):
        """The environment each fake launcher was started with, in the order of opened()."""
        if not os.path.exists(self.opened_env_file):
            return []
        with open(self.opened_env_file) as lines:
            return [json.loads(line) for line in lines if line.strip()]

    @staticmethod
    def read(path):
        try:
            with open(path, errors="replace") as text:
                return text.read()
        except FileNotFoundError:
            return ""

    def close(self):
        while self._stack:
            step = self._stack.pop()
            try:
                step()
            except Exception:
                traceback.print_exc()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _first_line(text, label):
    """The first line of `text` that mentions `label`, stripped; "" if none does."""
    return next((line.strip() for line in text.splitlines() if label in line), "")


def stop_process(popen, group=False):
    """Ends `popen` (with `group`, its whole process group): SIGTERM, then SIGKILL after 5 s."""
    if popen.poll() is not None:
        if group:
            # The leader is gone; what it started may not be.
            try:
                os.killpg(popen.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        return
    try:
        if group:
            os.killpg(popen.pid, signal.SIGTERM)
        else:
            popen.terminate()
    except ProcessLookupError:
        return
    try:
        popen.wait(timeout=5)
    except subprocess.TimeoutExpired:
        try:
            if group:
                os.killpg(popen.pid, signal.SIGKILL)
            else:
                popen.kill()
        except ProcessLookupError:
            pass
        popen.wait(timeout=5)


class Skip(Exception):
    """Raised by a case that cannot run on this machine; the text says why."""


def run_cases(cases, world_args=None):
    """Runs each case with a fresh World; prints one line per case and a closing count line;
    exits 1 if any failed. Pass case names on the command line to run only those. A case
    that raises Skip counts as skipped, with its reason printed."""
    wanted = set(sys.argv[1:])
    passed = failed = skipped = 0
    for case in cases:
        if wanted and case.__name__ not in wanted:
            continue
        started = time.monotonic()
        try:
            with World(**(world_args or {})) as world:
                case(world)
            passed += 1
            print(f"ok   {case.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
        except Skip as reason:
            skipped += 1
            print(f"skip {case.__name__}: {reason}", flush=True)
        except Exception:
            failed += 1
            print(f"FAIL {case.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
            traceback.print_exc()
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""), flush=True)
    sys.exit(1 if failed else 0)
