#!/usr/bin/env python3
"""Start-up time and memory of the shell against a bare WebKitGTK program, in one run.

    startup_mem.py --shell PATH --bare PATH [--runs N] [--port 8080]

Serves a dashboard page on 127.0.0.1:<port> whose load event posts /loaded, then starts each
program RUNS+1 times, alternating, on its own Xvfb and with fresh temporary XDG directories:
the time from spawn to /loaded, then over the next 2 s (median of five samples) the RSS and
PSS summed over the process tree (UI, web and network processes), and their private pages
(USS). The first run of each warms the caches and is dropped. Prints one JSON object with
the medians of both and the shell/bare ratios. The shell's start page is compiled in, so its
variant must open http://localhost:<port>/dashboard.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = b"""<!doctype html><meta charset=utf-8><title>Dashboard</title>
<body><h1>Dashboard</h1><p>A page of ordinary size.</p>
<script>addEventListener('load', () => fetch('/loaded', {method: 'POST'}));</script>"""

loaded = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        loaded.set()
        self.send_response(204)
        self.end_headers()


def process_tree(pid):
    out, todo = [], [pid]
    while todo:
        current = todo.pop()
        out.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as children:
                    todo += [int(child) for child in children.read().split()]
        except OSError:
            pass
    return out


def memory_mb(pids):
    """RSS, PSS and USS (private pages only) summed over `pids`, in MiB. PSS shares every page
    among all processes that map it, so other WebKit processes on the machine move it; USS
    does not depend on them."""
    rss = pss = uss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        uss += int(line.split()[1])
        except OSError:
            pass
    return rss / 1024, pss / 1024, uss / 1024


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as reader:
        number = reader.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, f":{number}"


def one_run(command, display):
    root = tempfile.mkdtemp(prefix="zarn-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=root, XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
               XDG_CONFIG_HOME=f"{root}/config", NO_AT_BRIDGE="1")
    env.pop("WEBVIEW_AUTOMATION", None)
    loaded.clear()
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    ok = loaded.wait(30)
    elapsed_ms = (time.monotonic() - started) * 1000
    # The engine's memory moves for a while after the load (caches, collection), so take
    # the median of several samples over the 2 s after it.
    samples = []
    for _ in range(5):
        time.sleep(0.4)
        samples.append(memory_mb(process_tree(process.pid)))
    rss, pss, uss = (statistics.median(column) for column in zip(*samples))
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    shutil.rmtree(root, ignore_errors=True)
    if not ok:
        sys.exit(f"{command[0]}: the page never loaded")
    return elapsed_ms, rss, pss, uss


def summary(samples):
    times, rss, pss, uss = zip(*samples[1:])
    return {"load_ms_median": round(statistics.median(times)), "load_ms_min": round(min(times)),
            "rss_mb_median": round(statistics.median(rss)), "pss_mb_median": round(statistics.median(pss)),
            "uss_mb_median": round(statistics.median(uss))}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--port", type=int, default=8080)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://localhost:{args.port}/dashboard"
    xvfb, display = start_xvfb()
    try:
        shell_samples, bare_samples = [], []
        for _ in range(args.runs + 1):
            bare_samples.append(one_run([args.bare, "hold", url], display))
            shell_samples.append(one_run([args.shell], display))
    finally:
        xvfb.terminate()
        server.shutdown()
    shell, bare = summary(shell_samples), summary(bare_samples)
    print(json.dumps({
        "runs": args.runs,
        "shell": shell,
        "bare": bare,
        "load_ratio": round(shell["load_ms_median"] / bare["load_ms_median"], 3),
        "pss_ratio": round(shell["pss_mb_median"] / bare["pss_mb_median"], 3),
        "rss_ratio": round(shell["rss_mb_median"] / bare["rss_mb_median"], 3),
        "uss_ratio": round(shell["uss_mb_median"] / bare["uss_mb_median"], 3),
    }, indent=2))


if __name__ == "__main__":
    main()
