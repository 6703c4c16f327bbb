"""End to end: the real shell follows the desktop's colour scheme from a settings portal.

usage: dbus-run-session -- test_appearance.py <shell binary> <fake portal binary>

A fake settings portal on the private session bus starts light or dark and switches; the
shell's page (served here on the test origin, port 47300 on loopback) reports what
matchMedia('(prefers-color-scheme: dark)') says at load and at every change.
"""

import http.server
import os
import queue
import socket
import subprocess
import sys
import tempfile
import shutil
import threading

from test_window_state_harness import Display, Shell, run_cases, wait_for

PORT = 47300

PAGE = b"""<!doctype html>
<title>Zarn</title>
<script>
  const query = matchMedia('(prefers-color-scheme: dark)');
  const report = (when) => fetch('/report?' + when + '=' + query.matches, {method: 'POST'});
  report('load');
  query.addEventListener('change', () => report('change'));
</script>
<p>appearance probe</p>
"""


class Reports:
    def __init__(self):
        self.items = queue.Queue()

    def next(self, timeout=15):
        try:
            return self.items.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the page reported nothing") from None


def bind(server_class, address, handler):
    try:
        return server_class(address, handler)
    except OSError:
        return None


def serve(reports):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            body = PAGE if self.path.startswith("/dashboard") else b""
            self.send_response(200 if body else 404)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            if self.path.startswith("/report?"):
                reports.items.put(self.path.split("?", 1)[1])
            self.send_response(204)
            self.end_headers()

    class V4Server(http.server.ThreadingHTTPServer):
        allow_reuse_address = True

    class V6Server(V4Server):
        address_family = socket.AF_INET6

    # The port is the test origin's; CTest gives this test the port's lock, but a run by
    # hand may meet another user of it for a moment.
    servers = [wait_for(lambda: bind(V4Server, ("127.0.0.1", PORT), Handler), timeout=30, step=0.5,
                        what=f"port {PORT}")]
    try:
        servers.append(V6Server(("::1", PORT), Handler))
    except OSError:
        pass  # no IPv6 loopback here: "localhost" is then 127.0.0.1 only
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return servers


class Portal:
    def __init__(self, program, scheme):
        self.process = subprocess.Popen([program, str(scheme)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            raise AssertionError(f"fake portal said {line!r}")

    def change(self, scheme):
        self.process.stdin.write(f"{scheme}\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().strip()
        assert line == f"changed {scheme}", line

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def main():
    binary, portal_program = sys.argv[1], sys.argv[2]
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("needs a private session bus: run under dbus-run-session")
        return 1
    display = Display()
    reports = Reports()
    servers = serve(reports)

    def run_shell(check):
        home = tempfile.mkdtemp(prefix="zarn-e2e-appearance-")
        try:
            shell = Shell(display, binary, home)
            check(shell)
            assert shell.close() == 0
            return shell.stderr
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def light_desktop_switches_to_dark_and_back():
        portal = Portal(portal_program, 2)
        try:
            def check(_shell):
                assert reports.next() == "load=false"
                portal.change(1)
                assert reports.next() == "change=true"
                portal.change(2)
                assert reports.next() == "change=false"
            run_shell(check)
        finally:
            portal.close()

    def dark_desktop_at_start():
        portal = Portal(portal_program, 1)
        try:
            def check(_shell):
                # The portal is read asynchronously: the page may load before the answer.
                first = reports.next()
                if first == "load=false":
                    assert reports.next() == "change=true"
                else:
                    assert first == "load=true", first
            run_shell(check)
        finally:
            portal.close()

    def no_portal_keeps_the_default_quietly():
        def check(_shell):
            assert reports.next() == "load=false"
        stderr = run_shell(check)
        assert "portal" not in stderr.lower() and "dbus" not in stderr.lower(), stderr

    try:
        return run_cases([
            ("light desktop switches to dark and back", light_desktop_switches_to_dark_and_back),
            ("dark desktop at start", dark_desktop_at_start),
            ("no portal keeps the default quietly", no_portal_keeps_the_default_quietly),
        ])
    finally:
        for server in servers:
            server.shutdown()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
