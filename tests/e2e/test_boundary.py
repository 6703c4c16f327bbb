"""End to end: the page boundary of the real shell (test variant) under Xvfb with openbox. A
frame from another origin on the service host posts well-formed bridge messages itself, and
page code hooks what a transport might call; neither reaches the desktop opener, and no hook
sees where the invoke key travels."""

import time

from harness import ORIGIN, OriginServer, Route, free_port, run_cases, wait_for

WORLD_LINE = "bridge message from outside the bridge's own script world; dropped without reply"
FORGED_KEY = "AAAAAAAAAAAAAAAAAAAA"

INVOKE = """
const done = arguments[arguments.length - 1];
window.__BRIDGE_INTERNALS__.invoke(arguments[0], arguments[1]).then(
    (value) => done({ok: value === undefined ? null : value}),
    (error) => done({rejected: error}));
"""


def inner_page(target):
    """A frame whose own script posts an open_url message and asks the scheme directly."""
    return f"""<!doctype html><title>inner</title><script>
const message = {{cmd: 'plugin:opener|open_url', callback: 1, error: 2, payload: {{url: '{target}'}},
                  __BRIDGE_INVOKE_KEY__: '{FORGED_KEY}'}};
window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(message));
parent.postMessage('posted', '*');
</script>"""


def frame_from_another_origin_reaches_nothing(world):
    other = OriginServer(free_port())
    try:
        other.add_page("/inner", inner_page("https://example.org/from-the-frame"))
        world.origin.add_page("/outer", "<!doctype html><title>outer</title><script>window.__frame = [];"
                              "addEventListener('message', (e) => window.__frame.push(e.data));</script>"
                              f"<iframe src='http://localhost:{other.port}/inner'></iframe>")
        driver = world.start_session()
        driver.set_timeouts(script=30000)
        driver.navigate(f"{ORIGIN}/outer")
        wait_for(lambda: driver.execute("return window.__frame.length") == 1, what="the frame's message")
        wait_for(lambda: WORLD_LINE in world.driver_shell_stderr(), what="the dropped message's line")
        # The page's own bridge still works in that document: the opener runs for it alone.
        assert driver.execute_async(INVOKE, "plugin:opener|open_url", {"url": "https://example.org/top"}) == {"ok": None}
        wait_for(lambda: world.opened(), what="the top document's hand-over")
        time.sleep(0.5)
        assert [entry["argv"] for entry in world.opened()] == [["xdg-open", "https://example.org/top"]], world.opened()
        stderr = world.driver_shell_stderr()
        assert stderr.count(WORLD_LINE) == 1, stderr
        assert FORGED_KEY not in stderr, stderr
    finally:
        other.stop()


# Each row installs one hook in the page after the start-up scripts ran; the hook records what
# it is given as text. No record may name the key's header or message member.
RECORDER = """
window.__records = [];
const original = JSON.stringify;
window.__record = (...values) => {
  for (const v of values) {
    let text;
    try { text = v instanceof Headers ? original([...v]) : (typeof v === 'string' ? v : original(v)); }
    catch (e) { text = String(v); }
    window.__records.push(String(text));
  }
};
"""
HOOKS = {
    "fetch": "const f = window.fetch; window.fetch = function (url, init) {"
             "  __record(String(url), init && init.headers, init); return f.apply(this, arguments); };",
    "JSON.stringify": "const s = JSON.stringify; JSON.stringify = function () {"
                      "  const t = s.apply(this, arguments); __record(t); return t; };",
    "toJSON getter": "Object.defineProperty(Object.prototype, 'toJSON', {configurable: true,"
                     "  get() { __record(Object.keys(this).join(',')); return undefined; }});",
    "ipc handler": "const h = window.webkit.messageHandlers.ipc; const p = h.postMessage;"
                   "h.postMessage = function (t) { __record(t); return p.call(this, t); };",
}
CSP = "connect-src 'self'"


def hooks_never_see_where_the_key_travels(world):
    world.origin.add_page("/plain", "<!doctype html><title>plain</title>")
    world.origin.add_route("/csp", Route("<!doctype html><title>csp</title>",
                                         headers={"Content-Security-Policy": CSP}))
    driver = world.start_session()
    driver.set_timeouts(script=30000)
    failures = []
    for path in ("/plain", "/csp"):
        for name, hook in HOOKS.items():
            driver.navigate(f"{ORIGIN}{path}")
            driver.execute(RECORDER + "{" + hook + "}")
            answer = driver.execute_async(INVOKE, "plugin:app|version", {})
            records = driver.execute("return window.__records")
            leaked = [r for r in records if "Bridge-Invoke-Key" in r or "bridge-invoke-key" in r
                      or "__BRIDGE_INVOKE_KEY__" in r]
            if answer != {"ok": "0.2.6"} or leaked:
                failures.append((path, name, answer, leaked))
    assert not failures, failures
    assert world.opened() == []


run_cases([frame_from_another_origin_reaches_nothing, hooks_never_see_where_the_key_travels])
