#!/usr/bin/env python3
"""Start-up of the shell from its AppImage against the plain build, in one run.

    appimage_startup.py --plain PATH --appimage PATH --unwatched-runtime PATH --map-watch PATH [--runs N]
                        [--port 8080] [--smoke]

Starts the demo shell in five ways, interleaved in rotating order, RUNS+1 times each (the first
round warms the caches and is dropped): the plain build; the AppImage, so our runtime mounts its
image through FUSE and AppRun starts the shell from the mount; the same image on the runtime
built without the watch on the shell's standard error (the loader check); the tree that
--appimage-extract unpacks, started through its AppRun (which then load-tests the shell's
libraries in the loader's trace mode), and that tree's AppRun told the runtime watches (no
check). Each run is timed from the spawn to the window's first map, the first paint and the
dashboard's load event, with the harness of bench/startup (its page, its X11 watcher, Xvfb and
fresh XDG directories). Prints one JSON object: the AppImage's size, the medians, what the
AppImage and the mount add to the plain build's start-up at each of the three (the load event's
against the goal of 60 ms), what each check adds, as the median of the per-round differences,
how many starts never reported their load event (each is tried once more), and the load average.
The engine's start spreads over tens of milliseconds, so the runtime's loader check is also
timed alone, on a tiny image whose AppRun only writes a line (watched against unwatched runtime,
80 alternating rounds); its goal of 5 ms is judged on that figure. --smoke starts each once,
without the warm-up round and with a short check, to see that the benchmark runs (its figures
mean nothing).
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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
import startup_mem  # noqa: E402  (the shared start-up harness)

GOAL_MS = 60
CHECK_GOAL_MS = 5


def with_runtime(appimage, runtime, out):
    """The image of `appimage` behind another runtime, magic bytes included."""
    offset = int(subprocess.run([appimage, "--appimage-offset"], capture_output=True, text=True, check=True).stdout)
    with open(appimage, "rb") as image:
        image.seek(offset)
        squashfs = image.read()
    with open(runtime, "rb") as elf:
        head = bytearray(elf.read())
    head[8:11] = b"AI\x02"
    with open(out, "wb") as result:
        result.write(head + squashfs)
    os.chmod(out, 0o755)
    return out


def tiny_image(work, runtime, name):
    """An AppImage on `runtime` whose AppRun writes a line on standard error and ends: the
    runtime's own start, mount and watch without the engine's noise around them."""
    tree = os.path.join(work, f"tiny-{name}")
    os.makedirs(tree)
    with open(os.path.join(tree, "AppRun"), "w") as app_run:
        app_run.write("#!/bin/sh\necho started >&2\n")
    os.chmod(os.path.join(tree, "AppRun"), 0o755)
    squashfs = os.path.join(work, f"tiny-{name}.squashfs")
    mksquashfs = shutil.which("mksquashfs") or "/usr/sbin/mksquashfs"
    subprocess.run([mksquashfs, tree, squashfs, "-all-root", "-noappend", "-quiet", "-no-progress"], check=True,
                   stdout=subprocess.DEVNULL)
    out = os.path.join(work, f"tiny-{name}.AppImage")
    with open(runtime, "rb") as elf, open(squashfs, "rb") as image, open(out, "wb") as result:
        head = bytearray(elf.read())
        head[8:11] = b"AI\x02"
        result.write(head + image.read())
    os.chmod(out, 0o755)
    return out


def runtime_alone(watched, unwatched, rounds=80):
    """Median per-round difference, in ms, between a start of the watched and the unwatched
    tiny image (each run to its end), alternating which goes first."""
    differences = []
    for round_number in range(rounds + 5):
        times = {}
        for path in ((watched, unwatched) if round_number % 2 else (unwatched, watched)):
            started = time.monotonic()
            subprocess.run([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            times[path] = (time.monotonic() - started) * 1000
        if round_number >= 5:
            differences.append(times[watched] - times[unwatched])
    return round(statistics.median(differences), 2)


def paired_median(first, second):
    return round(statistics.median(a[0] - b[0] for a, b in zip(first, second)), 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plain", required=True)
    parser.add_argument("--appimage", required=True)
    parser.add_argument("--unwatched-runtime", required=True)
    parser.add_argument("--map-watch", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--smoke", action="store_true", help="one run each, no warm-up: checks that it runs")
    args = parser.parse_args()
    if args.smoke:
        args.runs = 1
    first_measured = 0 if args.smoke else 1
    memory_samples = 1 if args.smoke else 5
    if not os.path.exists("/dev/fuse"):
        # 77: the skip status CTest is told about, so that a machine without FUSE skips the smoke run.
        print("appimage_startup: there is no /dev/fuse, so the AppImage cannot be mounted here", file=sys.stderr)
        sys.exit(77)

    work = tempfile.mkdtemp(prefix="zarn-bench-appimage-")
    subprocess.run([os.path.abspath(args.appimage), "--appimage-extract"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    unwatched = with_runtime(args.appimage, args.unwatched_runtime, os.path.join(work, "unwatched.AppImage"))
    app_run = os.path.join(work, "squashfs-root", "AppRun")
    own_runtime = os.path.join(work, "own-runtime")
    with open(args.appimage, "rb") as image, open(own_runtime, "wb") as out:
        out.write(image.read(int(subprocess.run([args.appimage, "--appimage-offset"], capture_output=True, text=True,
                                                check=True).stdout)))
    check_alone_ms = runtime_alone(tiny_image(work, own_runtime, "watched"),
                                   tiny_image(work, args.unwatched_runtime, "unwatched"),
                                   rounds=4 if args.smoke else 80)
    modes = {
        "plain": ([args.plain], {}),
        "appimage": ([os.path.abspath(args.appimage)], {}),
        "appimage_unwatched": ([unwatched], {}),
        "extracted": ([app_run], {}),
        "extracted_unchecked": ([app_run], {"ZARN_RUNTIME_WATCHES_LOADER": "1"}),
    }
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), startup_mem.Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    xvfb, display = startup_mem.start_xvfb()
    watch = startup_mem.start_map_watch(args.map_watch, display, None)
    samples = {name: [] for name in modes}
    failed = {name: 0 for name in modes}
    names = list(modes)
    try:
        for round_number in range(args.runs + first_measured):
            order = names[round_number % len(names):] + names[:round_number % len(names)]
            for name in order:
                command, extra_env = modes[name]
                sample, error = startup_mem.one_run(command, extra_env, display, None, False, memory_samples)
                if sample is None:
                    # A start that never reports its load event (seen now and then on a busy
                    # machine, in every mode) is counted and tried once more.
                    failed[name] += 1
                    sample, error = startup_mem.one_run(command, extra_env, display, None, False, memory_samples)
                if sample is None:
                    sys.exit(f"appimage_startup: {name} did not load the page twice in a row:\n{error}")
                if round_number >= first_measured:  # the first round only warms the caches
                    samples[name].append(sample)
    finally:
        watch.terminate()
        xvfb.terminate()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    summary = {name: startup_mem.summary(runs) for name, runs in samples.items()}
    load = {name: summary[name]["load_ms_median"] for name in modes}
    appimage_adds = load["appimage"] - load["plain"]
    loader_check = paired_median(samples["appimage"], samples["appimage_unwatched"])

    def adds(what, name, base="plain"):
        return summary[name][what + "_ms_median"] - summary[base][what + "_ms_median"]

    print(json.dumps({
        "runs": args.runs,
        "starts_without_load_event": failed,
        "appimage_bytes": os.path.getsize(args.appimage),
        "plain": summary["plain"],
        "appimage": summary["appimage"],
        "appimage_unwatched": summary["appimage_unwatched"],
        "extracted": summary["extracted"],
        "extracted_unchecked": summary["extracted_unchecked"],
        "appimage_load_ratio": round(load["appimage"] / load["plain"], 3),
        "extracted_load_ratio": round(load["extracted"] / load["plain"], 3),
        "appimage_adds_ms": appimage_adds,
        "appimage_adds_at_map_ms": adds("map", "appimage"),
        "appimage_adds_at_paint_ms": adds("paint", "appimage"),
        "appimage_adds_at_load_without_stalls_ms": (summary["appimage"]["load_ms_median_without_stalls"]
                                                    - summary["plain"]["load_ms_median_without_stalls"]),
        "mount_adds_at_map_ms": adds("map", "appimage", "extracted_unchecked"),
        "mount_adds_ms": load["appimage"] - load["extracted_unchecked"],
        "extracted_adds_ms": load["extracted_unchecked"] - load["plain"],
        "goal_ms": GOAL_MS,
        "goal_met": appimage_adds <= GOAL_MS,
        "loader_check_adds_ms": loader_check,
        "apprun_trace_check_adds_ms": paired_median(samples["extracted"], samples["extracted_unchecked"]),
        "loader_check_alone_ms": check_alone_ms,
        "check_goal_ms": CHECK_GOAL_MS,
        "check_goal_met": check_alone_ms <= CHECK_GOAL_MS,
        "load_average": os.getloadavg(),
    }, indent=2))


if __name__ == "__main__":
    main()
