#!/usr/bin/env python3
"""Start-up of the shell from its AppImage against the plain build, in one run.

    appimage_startup.py --plain PATH --appimage PATH --map-watch PATH [--runs N] [--port 8080]

Starts the demo shell three ways, interleaved in rotating order, RUNS+1 times each (the first
round warms the caches and is dropped): the plain build; the AppImage, so our runtime mounts
its image through FUSE and AppRun starts the shell from the mount; and the tree that
--appimage-extract unpacks, started through its AppRun. Each run is timed from the spawn to the
window's first map, the first paint and the dashboard's load event, with the harness of
bench/startup (its page, its X11 watcher, Xvfb and fresh XDG directories). Prints one JSON
object: the AppImage's size, the medians, what the AppImage and the mount add to the plain
build's start-up at each of the three, and whether the load event's is within the goal of 60 ms.
"""

import argparse
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
import startup_mem  # noqa: E402  (the shared start-up harness)

GOAL_MS = 60


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plain", required=True)
    parser.add_argument("--appimage", required=True)
    parser.add_argument("--map-watch", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--port", type=int, default=8080)
    args = parser.parse_args()
    if not os.path.exists("/dev/fuse"):
        sys.exit("appimage_startup: there is no /dev/fuse, so the AppImage cannot be mounted here")

    work = tempfile.mkdtemp(prefix="zarn-bench-appimage-")
    subprocess.run([os.path.abspath(args.appimage), "--appimage-extract"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    modes = {
        "plain": [args.plain],
        "appimage": [os.path.abspath(args.appimage)],
        "extracted": [os.path.join(work, "squashfs-root", "AppRun")],
    }
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), startup_mem.Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, display = startup_mem.start_xvfb()
    watch = startup_mem.start_map_watch(args.map_watch, display, None)
    samples = {name: [] for name in modes}
    names = list(modes)
    try:
        for round_number in range(args.runs + 1):
            order = names[round_number % len(names):] + names[:round_number % len(names)]
            for name in order:
                result, stderr_tail = startup_mem.one_run(modes[name], {}, display, None, False)
                if result is None:
                    sys.exit(json.dumps({"page_never_loaded": name, "stderr_tail": stderr_tail}))
                if round_number > 0:  # the first round only warms the caches
                    samples[name].append(result)
    finally:
        watch.terminate()
        xvfb.terminate()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    summary = {name: startup_mem.summary(runs) for name, runs in samples.items()}
    load = {name: summary[name]["load_ms_median"] for name in modes}
    appimage_adds = load["appimage"] - load["plain"]

    def adds(what, name, base="plain"):
        return summary[name][what + "_ms_median"] - summary[base][what + "_ms_median"]

    print(json.dumps({
        "runs": args.runs,
        "appimage_bytes": os.path.getsize(args.appimage),
        "plain": summary["plain"],
        "appimage": summary["appimage"],
        "extracted": summary["extracted"],
        "appimage_load_ratio": round(load["appimage"] / load["plain"], 3),
        "extracted_load_ratio": round(load["extracted"] / load["plain"], 3),
        "appimage_adds_ms": appimage_adds,
        "appimage_adds_at_map_ms": adds("map", "appimage"),
        "appimage_adds_at_paint_ms": adds("paint", "appimage"),
        "appimage_adds_at_load_without_stalls_ms": (summary["appimage"]["load_ms_median_without_stalls"]
                                                    - summary["plain"]["load_ms_median_without_stalls"]),
        "mount_adds_at_map_ms": adds("map", "appimage", "extracted"),
        "mount_adds_ms": load["appimage"] - load["extracted"],
        "extracted_adds_ms": load["extracted"] - load["plain"],
        "goal_ms": GOAL_MS,
        "goal_met": appimage_adds <= GOAL_MS,
        "load_average": os.getloadavg(),
    }, indent=2))


if __name__ == "__main__":
    main()
