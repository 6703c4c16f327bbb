"""End to end: the page's update commands on the real shell (test variant) through WebDriver.
They are granted to the shell's own content only: the placeholder page
shell://localhost/index.html (reachable because the test variant's service host is localhost)
may use them, the web-app page is refused. Packages are signed with the test key (minisign);
a recording script stands in for the AppImage (APPIMAGE)."""

import os
import socket
import sys

from harness import ORIGIN, ORIGIN_PORT, Route, run_cases, wait_for
from update_fixtures import (FEED_PATH, RecordingAppImage, SessionBus, feed, hostile_package, secret_key,
                             serve_feed, sign)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "tls"))
from test_proxy import Proxy  # noqa: E402

LOCAL_PAGE = "shell://localhost/index.html"
COMMANDS = ["check", "download", "install", "download_and_install"]

# Calls one command from the page and waits (bounded) for the channel's end marker, so the
# events of a download are all in when the answer is read.
CALL = """
const [command, args, withChannel, done] = arguments;
const bridge = window.__BRIDGE_INTERNALS__;
const channel = {values: [], end: null};
if (withChannel) {
  const id = bridge.transformCallback((value) => {
    if (value && value.end) { channel.end = value.index; } else { channel.values.push(value); }
  });
  args.onEvent = "__CHANNEL__:" + id;
}
bridge.invoke("plugin:updater|" + command, args).then(
  (value) => ({ok: value === undefined ? null : value}), (error) => ({rejected: String(error)})
).then(async (answer) => {
  answer.valuesAtAnswer = channel.values.length;
  for (let i = 0; withChannel && channel.end === null && i < 200; i++) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  answer.keys = answer.ok && typeof answer.ok === "object" ? Object.keys(answer.ok) : null;
  answer.values = channel.values;
  answer.end = channel.end;
  done(answer);
});
"""


def call(driver, command, args=None, channel=False):
    return driver.execute_async(CALL, command, args or {}, channel)


def package_bytes(app, size):
    """The new program, padded with comment lines to `size` bytes so the body comes in chunks."""
    head = app.new_program()
    line = b"# " + b"z" * 77 + b"\n"
    body = head + line * ((size - len(head)) // len(line))
    return body + b"#" * (size - len(body))


def expect_events(answer, total):
    """Started (with the announced total), one Progress per chunk adding up to `total`, Finished;
    numbered from 0 and closed by the end marker."""
    values = answer["values"]
    assert [value["index"] for value in values] == list(range(len(values))), values
    events = [value["message"] for value in values]
    assert events[0] == {"event": "Started", "data": {"contentLength": total}}, events[0]
    assert events[-1] == {"event": "Finished"}, events[-1]
    progress = events[1:-1]
    assert progress and all(list(event) == ["event", "data"] and event["event"] == "Progress" and
                            list(event["data"]) == ["chunkLength"] for event in progress), events
    assert sum(event["data"]["chunkLength"] for event in progress) == (total if total is not None else
                                                                       answer["size"]), events
    assert answer["end"] == len(values), answer
    # Every event was in the page before the answer came.
    assert answer["valuesAtAnswer"] == len(values), answer


def headers_of(world, path):
    """The headers of each request for `path`, names in lower case."""
    return [{name.lower(): value for name, value in headers.items()}
            for _method, requested, headers, _body in world.origin.requests if requested == path]


def case_commands_from_local_content(world):
    app = RecordingAppImage(world.root)
    first = package_bytes(app, 300_000)
    second = package_bytes(app, 120_000)[::-1]
    world.origin.add_route("/pkg/first", Route(first, "application/octet-stream"))
    world.origin.add_route("/pkg/second", Route(second, "application/octet-stream"))

    def no_length(handler):
        # Close-delimited body: no Content-Length, no chunked coding.
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(first)
        handler.close_connection = True

    world.origin.add_handler("/pkg/no-length", no_length)
    world.origin.add_route("/pkg/empty", Route(b"", "application/octet-stream"))
    signature = {name: sign(data, secret_key(), world.root, name) for name, data in
                 [("first", first), ("second", second)]}

    # An older version: the start-up check (newer only) stays quiet, the page asks for it.
    document = feed("v0.2.5", ORIGIN + "/pkg/first", signature["first"], notes="Older build.",
                    pub_date="2026-12-01T10:30:00+02:00")
    document["extra"] = {"kept": [1, 2]}
    serve_feed(world.origin, document)
    driver = world.start_session({"APPIMAGE": app.path, **SessionBus(world).env()})
    driver.set_timeouts(script=30000)
    driver.navigate(LOCAL_PAGE)
    wait_for(lambda: driver.execute("return location.href") == LOCAL_PAGE, timeout=10, what="the local page")
    wait_for(lambda: driver.execute("return typeof window.__BRIDGE_INTERNALS__?.invoke") == "function",
             timeout=10, what="the bridge in the local page")

    # check: null without a newer version, the description when downgrades are allowed.
    plain = call(driver, "check")
    assert "ok" in plain and plain["ok"] is None, plain
    answer = call(driver, "check", {"allowDowngrades": True, "headers": [["X-Probe", "a"], ["x-probe", "b"]],
                                    "timeout": 10000})
    assert answer["keys"] == ["rid", "currentVersion", "version", "date", "body", "rawJson"], answer
    description = answer["ok"]
    rid = description["rid"]
    assert isinstance(rid, int) and 0 <= rid < 2 ** 32, description
    assert description["currentVersion"] == "0.2.6" and description["version"] == "0.2.5", description
    assert description["date"] == "2026-12-01T10:30:00+02:00", description
    assert description["body"] == "Older build.", description
    assert description["rawJson"] == document, description
    # The start-up check's own request may come at any point here, so the probe's is picked out.
    probed = [headers for headers in headers_of(world, FEED_PATH) if "x-probe" in headers]
    assert len(probed) == 1, headers_of(world, FEED_PATH)
    assert probed[0]["x-probe"] == "b" and probed[0].get("accept") == "application/json", probed

    # download: the events in order, then a bytes id; the given headers replace the entry's.
    answer = call(driver, "download", {"rid": rid, "headers": [["X-Download", "1"]]}, channel=True)
    bytes_rid = answer.get("ok")
    assert isinstance(bytes_rid, int) and bytes_rid != rid, answer
    expect_events(answer, len(first))
    package_headers = headers_of(world, "/pkg/first")[-1]
    assert package_headers.get("x-download") == "1" and "x-probe" not in package_headers, package_headers
    assert package_headers.get("accept") == "application/octet-stream", package_headers
    assert app.content() == app.original, "downloading installed something"

    # install: a failed install keeps the bytes entry; a successful one puts the file in place,
    # restarts nothing and uses the bytes entry up, but not the update entry.
    aside = app.path + ".aside"
    os.rename(app.path, aside)
    failed = call(driver, "install", {"updateRid": rid, "bytesRid": bytes_rid})
    assert failed.get("rejected", "").endswith("(os error 2)"), failed
    assert not os.path.exists(app.path), "a failed install left a file"
    os.rename(aside, app.path)
    assert call(driver, "install", {"updateRid": rid, "bytesRid": bytes_rid})["ok"] is None
    assert app.content() == first and app.mode() == 0o755, oct(app.mode())
    again = call(driver, "install", {"updateRid": rid, "bytesRid": bytes_rid})
    assert again["rejected"] == f"The resource id {bytes_rid} is invalid.", again
    mixed = call(driver, "install", {"updateRid": rid, "bytesRid": rid})
    assert mixed["rejected"] == f"The resource id {rid} is invalid.", mixed
    unknown = call(driver, "download", {"rid": 4000000000}, channel=True)
    assert unknown["rejected"] == "The resource id 4000000000 is invalid.", unknown
    assert unknown["values"] == [] and unknown["end"] == 0, unknown

    # A body without Content-Length announces no total.
    serve_feed(world.origin, feed("0.2.5", ORIGIN + "/pkg/no-length", signature["first"]))
    rid_no_length = call(driver, "check", {"allowDowngrades": True})["ok"]["rid"]
    answer = call(driver, "download", {"rid": rid_no_length}, channel=True)
    assert isinstance(answer.get("ok"), int), answer
    answer["size"] = len(first)
    expect_events(answer, None)

    # An empty body sends only Finished, then fails the signature check.
    serve_feed(world.origin, feed("0.2.5", ORIGIN + "/pkg/empty", signature["first"]))
    rid_empty = call(driver, "check", {"allowDowngrades": True})["ok"]["rid"]
    answer = call(driver, "download", {"rid": rid_empty}, channel=True)
    assert answer.get("rejected") == "The signature verification failed", answer
    assert [value["message"] for value in answer["values"]] == [{"event": "Finished"}], answer
    assert answer["end"] == 1, answer

    # A body past the test shell's cap (8 MiB) rejects the download with its text; the page and
    # the shell go on.
    world.origin.add_handler("/pkg/endless", hostile_package())
    serve_feed(world.origin, feed("0.2.5", ORIGIN + "/pkg/endless", signature["first"]))
    rid_endless = call(driver, "check", {"allowDowngrades": True})["ok"]["rid"]
    answer = call(driver, "download", {"rid": rid_endless}, channel=True)
    assert answer.get("rejected") == "The update package is larger than the limit of 8388608 bytes.", answer
    assert {"event": "Finished"} not in [value["message"] for value in answer["values"]], answer

    # The check reads the signature's trusted comment before it answers: a package signed as
    # 0.2.4 but offered as 0.2.5 is refused with both versions named. A release staged at 0 %
    # is no update for anyone; at 100 % the same feed offers it, and the raw feed keeps the key.
    relabelled = sign(first, secret_key(), world.root, "relabelled",
                      comment="timestamp:1\tfile:Zarn-0.2.4.AppImage\tversion:0.2.4\thashed")
    serve_feed(world.origin, feed("0.2.5", ORIGIN + "/pkg/first", relabelled))
    answer = call(driver, "check", {"allowDowngrades": True})
    assert answer.get("rejected") == \
        "The update's signature is for version 0.2.4, but the feed offers version 0.2.5", answer
    for percent, offered in ((0, False), (100, True)):
        staged = feed("0.2.5", ORIGIN + "/pkg/first", signature["first"])
        staged["rollout_percent"] = percent
        serve_feed(world.origin, staged)
        answer = call(driver, "check", {"allowDowngrades": True})
        assert "ok" in answer, (percent, answer)
        if offered:
            assert answer["ok"]["version"] == "0.2.5" and answer["ok"]["rawJson"] == staged, answer
        else:
            assert answer["ok"] is None, (percent, answer)

    # download_and_install: one call, the events, the new file in place, and still no restart.
    serve_feed(world.origin, feed("0.2.5", ORIGIN + "/pkg/second", signature["second"]))
    rid_second = call(driver, "check", {"allowDowngrades": True})["ok"]["rid"]
    answer = call(driver, "download_and_install", {"rid": rid_second}, channel=True)
    assert answer.get("ok", "missing") is None, answer
    expect_events(answer, len(second))
    assert app.content() == second

    # A package server whose TLS handshake never comes: the page's time-out ends the download.
    staller = socket.create_server(("127.0.0.1", 0))
    world._stack.append(staller.close)
    stalled_url = f"https://127.0.0.1:{staller.getsockname()[1]}/pkg"
    serve_feed(world.origin, feed("0.2.5", stalled_url, signature["first"]))
    rid_stalled = call(driver, "check", {"allowDowngrades": True})["ok"]["rid"]
    answer = call(driver, "download", {"rid": rid_stalled, "timeout": 1000}, channel=True)
    assert answer.get("rejected") == f"request to {stalled_url} failed: the request timed out after 1000 ms", answer
    assert answer["values"] == [], answer

    # A proxy given by the page carries the check; one that refuses or hangs ends it with one text.
    forward, refuse, hang = (Proxy(mode).start() for mode in ("forward", "refuse", "hang"))
    for proxy in (forward, refuse, hang):
        world._stack.append(proxy.stop)
    feed_url = f"http://localhost:{ORIGIN_PORT}{FEED_PATH}"
    answer = call(driver, "check", {"allowDowngrades": True, "proxy": f"http://127.0.0.1:{forward.port}"})
    assert answer.get("ok", {}).get("version") == "0.2.5", answer
    assert f"GET {feed_url}" in forward.carried(), forward.carried()
    answer = call(driver, "check", {"proxy": f"http://127.0.0.1:{refuse.port}"})
    assert answer.get("rejected", "").startswith(f"request to {feed_url} failed: "), answer
    answer = call(driver, "check", {"proxy": f"http://127.0.0.1:{hang.port}", "timeout": 1000})
    assert answer.get("rejected") == f"request to {feed_url} failed: the request timed out after 1000 ms", answer
    answer = call(driver, "check", {"proxy": "gopher://127.0.0.1:1"})
    assert answer.get("rejected") == "invalid proxy URL `gopher://127.0.0.1:1`: unsupported scheme `gopher`", answer

    assert driver.execute("return location.href") == LOCAL_PAGE, "the page went away"
    assert app.started() == [], f"something restarted: {app.started()}"
    assert world.find_windows("^Update available$") == [], "the start-up check asked"


def case_commands_refused_on_the_web_app_page(world):
    app = RecordingAppImage(world.root)
    serve_feed(world.origin, feed("0.2.5", ORIGIN + "/pkg/first", "unused"))
    driver = world.start_session({"APPIMAGE": app.path, **SessionBus(world).env()})
    assert driver.execute("return location.href") == ORIGIN + "/dashboard"
    # The start-up check asks the feed once the dashboard has loaded; that request is counted
    # before the page's commands, so only theirs could add one.
    wait_for(lambda: headers_of(world, FEED_PATH), timeout=20, what="the start-up check's feed request")
    feed_before = len(headers_of(world, FEED_PATH))
    for command in COMMANDS:
        args = {"check": {}, "install": {"updateRid": 1, "bytesRid": 2}}.get(command, {"rid": 1})
        if command in ("download", "download_and_install"):
            # The refusal comes before the arguments are read: no channel is needed.
            args["onEvent"] = "__CHANNEL__:1"
        answer = call(driver, command, args)
        assert answer.get("rejected") == f"Command plugin:updater|{command} not allowed by ACL", (command, answer)
    assert len(headers_of(world, FEED_PATH)) == feed_before, "a refused check reached the feed"
    assert app.content() == app.original and app.started() == []


run_cases([case_commands_from_local_content, case_commands_refused_on_the_web_app_page])
