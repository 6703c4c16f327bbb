#!/usr/bin/env python3
"""The demo service: a small stand-in for the hosted web app, on loopback only.

    python3 tools/demo/server.py [--port 8080]

serves http://localhost:8080/dashboard, the page the demo shell (zarn_desktop_demo) opens.
Pages live in the PAGES table below; a feature's demo adds its button to DASHBOARD_FEATURES.
"""

import argparse
import html
import http.server
import sys

import update_feed

SERVICE_HOST = "localhost"

# Buttons that try one page feature each. Every entry: (label, JavaScript run on click).
# The page bridge's global object is window.__BRIDGE_INTERNALS__ when the shell provides it.
DASHBOARD_FEATURES = [
    ("Show the bridge's presence", "report(typeof window.__BRIDGE_INTERNALS__ === 'object'"
                                   " ? 'the page bridge is present' : 'no page bridge')"),
    # The shell's commands and page services (print, save, opener, version).
    ("Print this page", "window.__BRIDGE_INTERNALS__.invoke('print_page')"
                        ".then(() => report('the print dialog has closed'), report)"),
    ("Save a generated file", "window.__BRIDGE_INTERNALS__.invoke('save_file', {defaultName: 'zarn-demo.txt',"
                              " extension: 'txt', dataBase64: btoa('Saved by the Zarn demo at '"
                              " + new Date().toISOString() + '\\n')})"
                              ".then((written) => report(written ? 'the file was written' : 'saving was cancelled'),"
                              " report)"),
    ("Open an external link", "window.__BRIDGE_INTERNALS__.invoke('plugin:opener|open_url',"
                              " {url: 'https://www.example.org/'})"
                              ".then(() => report('handed to the default browser'), report)"),
    ("Show the version", "window.__BRIDGE_INTERNALS__.invoke('plugin:app|version')"
                         ".then((version) => report('Zarn ' + version), report)"),
]


def dashboard(port):
    origin = f"http://{SERVICE_HOST}:{port}"
    buttons = "\n".join(
        f'<li><button onclick="{html.escape(code)}">{html.escape(label)}</button></li>'
        for label, code in DASHBOARD_FEATURES)
    return f"""<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Zarn demo dashboard</title>
<style>
 body {{ font-family: sans-serif; margin: 2em; max-width: 50em; }}
 h2 {{ margin-top: 1.5em; }} li {{ margin: .4em 0; }}
 #out {{ background: #f3f3f3; padding: .6em; min-height: 1.5em; white-space: pre-wrap; }}
</style></head>
<body>
<h1>Zarn demo dashboard</h1>
<p>A local stand-in for the hosted web app on {html.escape(origin)}.</p>
<h2>Links</h2>
<ul>
 <li><a id="same" href="{origin}/notes">Another page on the service host</a> (stays in the window)</li>
 <li><a id="subdomain" href="http://eu.{SERVICE_HOST}:{port}/notes">A subdomain of the service host</a>
     (stays in the window; needs *.localhost to resolve)</li>
 <li><a id="foreign" href="https://www.example.org/">A foreign site</a> (opens in the default browser)</li>
 <li><a id="blank" href="{origin}/notes" target="_blank">The service host in a new tab</a>
     (opens in the default browser)</li>
 <li><a id="mail" href="mailto:support@zarn.example">Write to support</a> (opens the mail program)</li>
</ul>
<h2>Page features</h2>
<ul>
{buttons}
</ul>
<p>Result:</p><div id="out"></div>
<script>
function report(value) {{
  document.getElementById('out').textContent =
    typeof value === 'string' ? value : JSON.stringify(value, null, 2);
}}
</script>
</body></html>
"""


NOTES = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Zarn demo notes</title></head>
<body><h1>Notes</h1><p>Still inside the window.</p><p><a href="/dashboard">Back to the dashboard</a></p>
</body></html>
"""


def make_handler(port, updates=None):
    pages = {"/dashboard": dashboard(port), "/notes": NOTES, "/": dashboard(port)}

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, fmt, *args):
            sys.stderr.write("demo: " + (fmt % args) + "\n")

        def do_GET(self):
            # A demo update made by make_update.py, when the service was started with --updates.
            # Without one, the feed says "no update" (204) as a live service does between releases.
            path = self.path.split("?", 1)[0]
            if updates:
                served = update_feed.serve(updates, path)
            else:
                served = (204, "application/json", b"") if path == update_feed.PREFIX + "latest.json" else None
            if served is not None:
                status, kind, data = served
                self.send_response(status)
                self.send_header("Content-Type", kind)
                if status != 204:
                    self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            body = pages.get(path)
            status = 200 if body is not None else 404
            data = (body if body is not None else "not found").encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/html; charset=utf-8" if status == 200 else "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--updates", metavar="DIR",
                        help="offer the demo update that tools/demo/make_update.py made in DIR")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args.port, args.updates))
    print(f"demo service on http://{SERVICE_HOST}:{args.port}/dashboard", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
