"""End to end: sign-in popups and sign-in hosts on the real test shell, whose sign-in host is
127.0.0.2 (an identity provider served here on that loopback address). Pages report what they
see to their own server (POST /report); the shell runs without WebKitWebDriver, whose
automation session would handle new windows itself."""

import http.server
import threading
import time
import urllib.parse

from harness import ORIGIN, Route, run_cases, wait_for

SIGN_IN_HOST = "127.0.0.2"

# One button over the whole page: a real click is the user action a popup needs.
OPENER = """<!doctype html><title>Test dashboard</title><body style="margin:0">
<button id="open" style="position:fixed;inset:0;width:100%%;height:100%%">Sign in</button><script>
function report(text) { fetch('/report', {method: 'POST', body: text}); }
addEventListener('message', e => {
  report('opener got: ' + e.data);
  if (e.source) e.source.postMessage('hi popup', '*');
  // The page's own bridge keeps answering it while the popup is open.
  window.__BRIDGE_INTERNALS__.invoke('plugin:app|version', {}).then(v => report('opener bridge: ' + v),
                                                                    e => report('opener bridge refused: ' + e));
});
document.getElementById('open').onclick = () => {
  const popup = window.open(%s, 'signin', 'width=420,height=380');
  report('open returned ' + (popup ? 'a window' : 'null'));
};
</script>"""

POPUP = """<!doctype html><title>Sign in popup</title><script>
function report(text) { return fetch('/report', {method: 'POST', body: text}); }
// The engine gives a related view the opener's scripts: whatever the popup's page finds, the
// bridge must not answer it.
const internals = window.__BRIDGE_INTERNALS__;
const asked = internals ? internals.invoke('plugin:app|version', {}) : Promise.reject('no bridge');
Promise.race([asked.then(v => 'answered ' + v, e => 'refused ' + e),
              new Promise(done => setTimeout(() => done('no answer'), 2500))])
  .then(text => report('popup bridge: ' + text));
if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)
  window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'plugin:opener|open_url', callback: 1, error: 2,
                                                                payload: {url: 'https://example.org/from-popup'}}));
fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}',
      headers: {'Content-Type': 'application/json'}})
  .then(r => r.text().then(t => report('popup ipc: ' + r.status + ' ' + t)), e => report('popup ipc: failed'));
addEventListener('message', e => {
  report('popup got: ' + e.data).then(() => setTimeout(() => window.close(), 3500));
});
window.opener.postMessage('hello from the popup', '*');
</script>"""


def reports(server):
    return [body.decode() for method, path, _, body in server.requests if path == "/report"]


class SignInHost:
    """An identity provider on 127.0.0.2: `/authorize?return=URL` shows a page that calls the
    bridge (and reports what it got), then sends the browser back to URL."""

    def __init__(self):
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                owner.requests.append(("GET", self.path, dict(self.headers), b""))
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                back = query.get("return", [ORIGIN + "/dashboard"])[0]
                body = f"""<!doctype html><title>Identity provider</title><script>
const invoke = window.__BRIDGE_INTERNALS__ ? window.__BRIDGE_INTERNALS__.invoke('plugin:app|version', {{}})
                                           : Promise.reject('no bridge');
invoke.then(v => 'granted ' + v, e => 'refused ' + e)
  .then(text => fetch('/report', {{method: 'POST', body: text}}))
  .then(() => {{ location.href = {back!r}; }});
</script>""".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                owner.requests.append(("POST", self.path, dict(self.headers), self.rfile.read(length)))
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer((SIGN_IN_HOST, 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.url = f"http://{SIGN_IN_HOST}:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start(world, target_js):
    world.origin.add_page("/dashboard", OPENER % target_js)
    world.origin.add_page("/popup", POPUP)
    world.origin.add_route("/report", Route("ok", "text/plain"))
    shell = world.start_shell()
    window = world.wait_for_window("^Test dashboard$|^Zarn$")
    wait_for(lambda: ("GET", "/dashboard") in [(m, p) for m, p, _, _ in world.origin.requests], what="the dashboard")
    time.sleep(0.5)
    world.x(["xdotool", "windowactivate", "--sync", window], check=True)
    info = world.x(["xwininfo", "-id", window])
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    world.x(["xdotool", "mousemove", str(int(fields["Absolute upper-left X"]) + 200),
             str(int(fields["Absolute upper-left Y"]) + 200), "click", "1"], check=True)
    return shell, window


def same_origin_popup_talks_to_its_opener_without_a_bridge_and_closes(world):
    shell, main = start(world, "'/popup'")
    popup = wait_for(lambda: world.find_windows("^Sign in popup$"), timeout=15, what="the popup window")[0]
    transient = world.x(["xprop", "-id", popup, "WM_TRANSIENT_FOR"]).strip().rsplit(" ", 1)[-1]
    assert int(transient, 16) == int(main), transient
    assert world.window_size(popup) == (420, 380), world.window_size(popup)
    wait_for(lambda: "popup got: hi popup" in reports(world.origin), what=f"both messages ({reports(world.origin)})")
    wait_for(lambda: any(r.startswith("popup ipc:") for r in reports(world.origin)), what="the popup's ipc try")
    seen = reports(world.origin)
    assert "open returned a window" in seen, seen
    assert "opener got: hello from the popup" in seen, seen
    ipc = [r for r in seen if r.startswith("popup ipc:")]
    assert ipc == ["popup ipc: 500 failed to acquire webview reference"], ipc
    wait_for(lambda: any(r.startswith("popup bridge:") for r in reports(world.origin)), what="the popup's bridge call")
    seen = reports(world.origin)
    # Refused by the scheme, which names the view that asked; never answered with a value.
    assert "popup bridge: refused failed to acquire webview reference" in seen, seen
    assert "opener bridge: 0.2.6" in seen, seen
    # window.close() closes it; the main window stays.
    wait_for(lambda: not world.find_windows("^Sign in popup$"), timeout=10, what="the popup to close itself")
    assert shell.running() and world.find_windows("^Test dashboard$|^Zarn$")
    # Nothing the popup posted reached a command.
    assert world.opened() == []


def popup_to_a_host_outside_the_list_goes_to_the_browser(world):
    shell, _ = start(world, "'http://127.0.0.3:9/authorize?x=1'")
    wait_for(lambda: world.opened(), timeout=10, what="the hand-over to the desktop")
    assert [entry["argv"] for entry in world.opened()] == [["xdg-open", "http://127.0.0.3:9/authorize?x=1"]]
    wait_for(lambda: "open returned null" in reports(world.origin), what="window.open's answer")
    time.sleep(0.5)
    assert not world.find_windows("^Sign in popup$")
    assert shell.running()


def redirect_through_the_sign_in_host_returns_inside_the_window(world):
    idp = SignInHost()
    try:
        back = f"{ORIGIN}/dashboard?signed-in=1"
        login = f"{idp.url}/authorize?return=" + urllib.parse.quote(back, safe="")
        world.origin.add_route("/login", Route("", "text/plain", 302, {"Location": login}))
        shell, _ = start(world, "'/popup'")
        # The popup is not what this case is about: take the main window through /login instead.
        wait_for(lambda: world.find_windows("^Sign in popup$"), timeout=15, what="the popup window")
        world.origin.add_page("/dashboard", "<!doctype html><title>Test dashboard</title>"
                              "<script>if (!location.search) location.href = '/login';</script>")
        world.x(["xdotool", "key", "--clearmodifiers", "F5"], check=False)
        main = world.find_windows("^Test dashboard$|^Zarn$")[0]
        world.x(["xdotool", "windowactivate", "--sync", main], check=True)
        world.x(["xdotool", "key", "--clearmodifiers", "F5"], check=True)
        wait_for(lambda: any(p == "/dashboard?signed-in=1" for _, p, _, _ in world.origin.requests), timeout=15,
                 what=f"the way back to the dashboard (provider saw {[p for _, p, _, _ in idp.requests]})")
        # The provider's page was in the window, and the bridge granted it nothing.
        provider = [body.decode() for method, path, _, body in idp.requests if method == "POST"]
        assert provider == ["refused Command plugin:app|version not allowed by ACL"], provider
        assert world.opened() == [], world.opened()
        assert shell.running()
    finally:
        idp.stop()


run_cases([same_origin_popup_talks_to_its_opener_without_a_bridge_and_closes,
           popup_to_a_host_outside_the_list_goes_to_the_browser,
           redirect_through_the_sign_in_host_returns_inside_the_window])
