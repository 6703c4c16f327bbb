#!/usr/bin/env python3
"""Start-up time and memory of the shell against a bare WebKitGTK program, in one run.

    startup_mem.py --shell PATH --bare PATH --map-watch PATH [--shell-before PATH] [--rounds N]
                   [--port 8080] [--session-bus none|private] [--dark] [--shot DIR] [--smoke]

Serves a dashboard page on 127.0.0.1:<port> whose load event posts /loaded, then runs four
programs on one Xvfb, each with fresh temporary XDG directories:

    bare            the bare engine with its defaults
    bare_no_dmabuf  the bare engine with WEBKIT_DISABLE_DMABUF_RENDERER=1
    shell           the shell as a user starts it (it makes its own renderer choice)
    shell_no_dmabuf the shell with WEBKIT_DISABLE_DMABUF_RENDERER=1

With --shell-before (an older build of the shell, to compare a change with), it runs as
"before" and "before_no_dmabuf" in the same rounds.

The machine's speed drifts over periods longer than a whole benchmark, so the programs take
turns run by run: every round runs each program once, and each round starts one program later
than the one before (rotating order), so no program always follows the same one. The first
round warms the caches and is dropped. Each run records what a user sees, each from the spawn:
the window on screen (the first MapNotify of a top-level window, seen by the X11 watcher
map_watch), the first paint (the page's second requestAnimationFrame callback, which runs once
the first frame has been produced, posts /painted) and the load event (/loaded); then the
page's own time from the start of its navigation to its load event (what the page's scripts
and the shell's start-up scripts cost, apart from starting the processes; the engine reports it
in whole milliseconds) and,
over the 2 s after the load (median of five samples), RSS, PSS and USS (private pages) summed
over the process tree (UI, web and network processes). Prints one JSON object: per program the
medians and the spread (min, quartiles, max) of the load time, the in-page median, the memory
medians, and the ratios of medians (and the median of per-round ratios) against the bare engine
with defaults and against the bare engine given the same variable, the UI process's own PSS over
the bare engine's (in MB), the shared libraries each shell's UI process maps that the bare
engine's does not, and any run whose page never loaded, with its standard error (such a run is
repeated once). Each of the three times is also given as a ratio to the bare engine with the
same renderer setting, and runs more than 300 ms slower than their program's median are listed
as stalls. The shell's start page is compiled in, so its variant must open
http://localhost:<port>/dashboard.

Without a session bus (--session-bus none, the default) every process of every run looks for
one and, finding no address, starts `dbus-launch --autolaunch` to find or start one, as on a
machine that runs no desktop session. With --session-bus private, one dbus-daemon serves the
whole run, as a desktop session's bus does: the programs connect to it, and the accessibility
bus it starts on the first request stays up for the later runs.

--dark runs every program with the dark GTK theme (GTK_THEME=Adwaita:dark); --shot DIR has the
watcher read each window's pixels at its map and write them to DIR as map-<window>.ppm.
--smoke runs one round, without the warm-up round and with one memory sample: it checks that the
benchmark runs, and its figures mean nothing.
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
<script>addEventListener('load', () => fetch('/loaded', {method: 'POST', body: String(performance.now())}));
requestAnimationFrame(() => requestAnimationFrame(() => fetch('/painted', {method: 'POST', body: ''})));
</script>"""

NO_DMABUF = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}

loaded = threading.Event()
painted = threading.Event()
in_page_ms = []
# time.monotonic() when the server saw /loaded and /painted of the current run
seen_at = {}
# (time.monotonic() in ms, window id) of every top-level map the watcher saw
maps = []
maps_lock = threading.Lock()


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
        at = time.monotonic()
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/painted":
            seen_at.setdefault("painted", at)
            painted.set()
            self.send_response(204)
            self.end_headers()
            return
        seen_at.setdefault("loaded", at)
        try:
            in_page_ms.append(float(body))
        except ValueError:
            pass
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


def mapped_libraries(pid):
    """The file names of the shared libraries that process `pid` maps."""
    names = set()
    try:
        with open(f"/proc/{pid}/maps") as maps:
            for line in maps:
                path = line.split(maxsplit=5)[5].strip() if len(line.split(maxsplit=5)) == 6 else ""
                if ".so" in os.path.basename(path):
                    names.add(os.path.basename(path))
    except OSError:
        pass
    return names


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


def start_map_watch(path, display, shot_dir):
    command = [path] + (["--shot", shot_dir] if shot_dir else [])
    watch = subprocess.Popen(command, env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE, text=True)
    if watch.stdout.readline().strip() != "ready":
        sys.exit("map_watch did not start")

    def read():
        for line in watch.stdout:
            at, window = line.split()
            with maps_lock:
                maps.append((float(at), window))

    threading.Thread(target=read, daemon=True).start()
    return watch


def first_map_ms(started):
    """Milliseconds from `started` (time.monotonic()) to the first top-level map after it."""
    with maps_lock:
        later = [at for at, _ in maps if at >= started * 1000]
    return min(later) - started * 1000 if later else float("nan")


def start_session_bus():
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        sys.exit("dbus-daemon did not start")
    return bus, address


def one_run(command, extra_env, display, bus_address, dark=False, memory_samples=5):
    root = tempfile.mkdtemp(prefix="zarn-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=root, XDG_DATA_HOME=f"{root}/data", XDG_CACHE_HOME=f"{root}/cache",
               XDG_CONFIG_HOME=f"{root}/config", NO_AT_BRIDGE="1")
    env.pop("WEBVIEW_AUTOMATION", None)
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if bus_address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    if dark:
        env["GTK_THEME"] = "Adwaita:dark"
    env.update(extra_env)
    loaded.clear()
    painted.clear()
    in_page_ms.clear()
    seen_at.clear()
    errors = open(f"{root}/stderr", "w+b")
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
    ok = loaded.wait(30)
    # The second frame usually comes before the load event; give it a moment if not.
    painted.wait(5)
    # The watcher reports a map a moment after the server saw the program's first request
    # at most; it is read when the run's samples are taken.
    elapsed_ms = (seen_at.get("loaded", time.monotonic()) - started) * 1000
    paint_ms = (seen_at["painted"] - started) * 1000 if "painted" in seen_at else float("nan")
    # The engine's memory moves for a while after the load (caches, collection), so take
    # the median of several samples over the 2 s after it.
    samples = []
    for _ in range(memory_samples):
        time.sleep(0.4)
        samples.append(memory_mb(process_tree(process.pid)))
    rss, pss, uss = (statistics.median(column) for column in zip(*samples))
    ui_pss = statistics.median(memory_mb([process.pid])[1] for _ in range(3))
    libraries = mapped_libraries(process.pid)
    map_ms = first_map_ms(started)
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    errors.seek(0)
    stderr_tail = errors.read()[-2000:].decode(errors="replace")
    errors.close()
    shutil.rmtree(root, ignore_errors=True)
    if not ok:
        return None, stderr_tail
    return (elapsed_ms, rss, pss, uss, in_page_ms[0] if in_page_ms else float("nan"), map_ms, paint_ms, ui_pss,
            libraries), None


def spread(values):
    # One run (the smoke mode) has no spread to speak of: its quartiles are the run itself.
    quartiles = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else list(values) * 3
    return [round(value) for value in (min(values), quartiles[0], quartiles[2], max(values))]


def without_stalls(values):
    """The values within 300 ms of the smallest: the engine's own 500 ms stall (the web view's
    first draw waiting for the web process, with the DMABUF renderer off) hits some runs of
    every program alike, and a median of few runs moves by whole stalls."""
    return [value for value in values if value <= min(values) + 300]


def summary(samples):
    times, rss, pss, uss, in_page, map_ms, paint_ms, ui_pss, _libraries = zip(*samples)
    return {"load_ms_median_without_stalls": round(statistics.median(without_stalls(times))),
            "paint_ms_median_without_stalls": round(statistics.median(without_stalls(paint_ms))),
            "stalled_runs": len(times) - len(without_stalls(times)),
            "map_ms_median": round(statistics.median(map_ms)), "map_ms_spread": spread(map_ms),
            "paint_ms_median": round(statistics.median(paint_ms)), "paint_ms_spread": spread(paint_ms),
            "load_ms_median": round(statistics.median(times)), "load_ms_spread": spread(times),
            "in_page_ms_median": round(statistics.median(in_page), 1),
            "rss_mb_median": round(statistics.median(rss), 1), "pss_mb_median": round(statistics.median(pss), 1),
            "uss_mb_median": round(statistics.median(uss), 1),
            "ui_pss_mb_median": round(statistics.median(ui_pss), 1)}


def ratios(results, samples, program, baseline):
    """Ratios of medians, and the median of the per-round load ratios: two runs of one round
    are seconds apart, so the per-round ratio shows how much a slow phase of the machine moved
    the ratio of medians."""
    mine, theirs = results[program], results[baseline]
    def per_round(column):
        return round(statistics.median(own[column] / other[column]
                                       for own, other in zip(samples[program], samples[baseline])), 3)

    return {"map": round(mine["map_ms_median"] / theirs["map_ms_median"], 3), "map_per_round_median": per_round(5),
            "paint": round(mine["paint_ms_median"] / theirs["paint_ms_median"], 3),
            "paint_per_round_median": per_round(6),
            "load": round(mine["load_ms_median"] / theirs["load_ms_median"], 3), "load_per_round_median": per_round(0),
            "in_page": round(mine["in_page_ms_median"] / theirs["in_page_ms_median"], 3),
            "pss": round(mine["pss_mb_median"] / theirs["pss_mb_median"], 3),
            "uss": round(mine["uss_mb_median"] / theirs["uss_mb_median"], 3),
            "ui_pss_mb_over": round(mine["ui_pss_mb_median"] - theirs["ui_pss_mb_median"], 1)}


def extra_libraries(samples, program, baseline):
    """Libraries every run of `program` mapped in its UI process that no run of `baseline` did."""
    mine = set.intersection(*(run[8] for run in samples[program]))
    theirs = set.union(*(run[8] for run in samples[baseline]))
    return sorted(mine - theirs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--shell-before")
    parser.add_argument("--rounds", type=int, default=12)
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--map-watch", required=True)
    parser.add_argument("--session-bus", choices=("none", "private"), default="none")
    parser.add_argument("--dark", action="store_true")
    parser.add_argument("--shot")
    parser.add_argument("--smoke", action="store_true",
                        help="one round, no warm-up, one memory sample: checks that the benchmark runs, measures nothing")
    args = parser.parse_args()
    if args.smoke:
        args.rounds = 1
    elif args.rounds < 2:
        sys.exit("--rounds must be at least 2 for the spread")
    memory_samples = 1 if args.smoke else 5
    first_measured = 0 if args.smoke else 1

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://localhost:{args.port}/dashboard"
    programs = [
        ("bare", [args.bare, "hold", url], {}),
        ("bare_no_dmabuf", [args.bare, "hold", url], NO_DMABUF),
        ("shell", [args.shell], {}),
        ("shell_no_dmabuf", [args.shell], NO_DMABUF),
    ]
    if args.shell_before:
        programs += [("before", [args.shell_before], {}), ("before_no_dmabuf", [args.shell_before], NO_DMABUF)]
    samples = {name: [] for name, _, _ in programs}
    unloaded = []
    load_at_start = os.getloadavg()
    xvfb, display = start_xvfb()
    watch = start_map_watch(args.map_watch, display, args.shot)
    bus, bus_address = start_session_bus() if args.session_bus == "private" else (None, None)
    try:
        for round_number in range(args.rounds + first_measured):
            shift = round_number % len(programs)
            for name, command, extra_env in programs[shift:] + programs[:shift]:
                # A run whose page never loads is reported with its standard error and run
                # again once, so one stray failure does not end a long benchmark.
                for _ in range(2):
                    result, stderr_tail = one_run(command, extra_env, display, bus_address, args.dark,
                                                  memory_samples)
                    if result is not None:
                        break
                    unloaded.append({"program": name, "round": round_number, "stderr_tail": stderr_tail})
                if result is None:
                    sys.exit(json.dumps({"page_never_loaded": unloaded}, indent=2))
                if round_number >= first_measured:  # the first round only warms the caches
                    samples[name].append(result)
    finally:
        watch.terminate()
        if bus is not None:
            bus.terminate()
        xvfb.terminate()
        server.shutdown()
    results = {name: summary(runs) for name, runs in samples.items()}
    stalls = []
    for name, runs in samples.items():
        for column, what in ((5, "map"), (6, "paint"), (0, "load")):
            middle = statistics.median(run[column] for run in runs)
            stalls += [{"program": name, "round": number + first_measured, what + "_ms": round(run[column]),
                        "median_ms": round(middle)}
                       for number, run in enumerate(runs) if run[column] > middle + 300]
    before = {}
    if args.shell_before:
        before = {"before_vs_bare": ratios(results, samples, "before", "bare"),
                  "before_no_dmabuf_vs_bare_no_dmabuf": ratios(results, samples, "before_no_dmabuf", "bare_no_dmabuf"),
                  "before_maps_not_bare": extra_libraries(samples, "before", "bare")}
    print(json.dumps({
        "rounds": args.rounds,
        "session_bus": args.session_bus,
        "programs": results,
        "shell_vs_bare": ratios(results, samples, "shell", "bare"),
        "shell_no_dmabuf_vs_bare_no_dmabuf": ratios(results, samples, "shell_no_dmabuf", "bare_no_dmabuf"),
        "bare_no_dmabuf_vs_bare": ratios(results, samples, "bare_no_dmabuf", "bare"),
        "shell_maps_not_bare": extra_libraries(samples, "shell", "bare"),
        **before,
        "stalls_over_300_ms": stalls,
        "page_never_loaded": unloaded,
        "load_average_start_end": [load_at_start, os.getloadavg()],
    }, indent=2))


if __name__ == "__main__":
    main()
