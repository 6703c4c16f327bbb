#!/usr/bin/env python3
"""Start-up of the shell from its AppImage against the plain build, in one run.

    appimage_startup.py --plain PATH --appimage PATH --unwatched-runtime PATH [--runs N] [--port 8080]

Starts the demo shell in five ways, interleaved in rotating order, RUNS+1 times each (the first
round warms the caches and is dropped): the plain build; the AppImage, so our runtime mounts
its image through FUSE and AppRun starts the shell from the mount; the same image on the
runtime built without the watch on the shell's standard error (the loader check); the tree
that --appimage-extract unpacks, started through its AppRun (which then load-tests the shell's
libraries in the loader's trace mode), and that tree's AppRun told the runtime watches (no
check). Each time is spawn to the dashboard's load event, with the harness of bench/startup
(its page, Xvfb and fresh XDG directories). Prints one JSON object: the AppImage's size, the
medians, what the AppImage and the mount add to the plain build's start-up (goal 60 ms), and
what each check adds (goal 5 ms for the runtime's), as the median of the per-round differences.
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


def paired_median(first, second):
    return round(statistics.median(a[0] - b[0] for a, b in zip(first, second)), 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--plain", required=True)
    parser.add_argument("--appimage", required=True)
    parser.add_argument("--unwatched-runtime", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--port", type=int, default=8080)
    args = parser.parse_args()
    if not os.path.exists("/dev/fuse"):
        sys.exit("appimage_startup: there is no /dev/fuse, so the AppImage cannot be mounted here")

    work = tempfile.mkdtemp(prefix="zarn-bench-appimage-")
    subprocess.run([os.path.abspath(args.appimage), "--appimage-extract"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    unwatched = with_runtime(args.appimage, args.unwatched_runtime, os.path.join(work, "unwatched.AppImage"))
    app_run = os.path.join(work, "squashfs-root", "AppRun")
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
    samples = {name: [] for name in modes}
    failed = {name: 0 for name in modes}
    names = list(modes)
    try:
        for round_number in range(args.runs + 1):
            order = names[round_number % len(names):] + names[:round_number % len(names)]
            for name in order:
                command, extra_env = modes[name]
                sample, error = startup_mem.one_run(command, extra_env, display, None)
                if sample is None:
                    # A start that never reports its load event (seen now and then on a busy
                    # machine, in every mode) is counted and tried once more.
                    failed[name] += 1
                    sample, error = startup_mem.one_run(command, extra_env, display, None)
                if sample is None:
                    sys.exit(f"appimage_startup: {name} did not load the page twice in a row:\n{error}")
                if round_number > 0:
                    samples[name].append(sample)
    finally:
        xvfb.terminate()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    summary = {name: startup_mem.summary(runs) for name, runs in samples.items()}
    load = {name: summary[name]["load_ms_median"] for name in modes}
    appimage_adds = load["appimage"] - load["plain"]
    loader_check = paired_median(samples["appimage"], samples["appimage_unwatched"])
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
        "mount_adds_ms": load["appimage"] - load["extracted_unchecked"],
        "extracted_adds_ms": load["extracted_unchecked"] - load["plain"],
        "goal_ms": GOAL_MS,
        "goal_met": appimage_adds <= GOAL_MS,
        "loader_check_adds_ms": loader_check,
        "apprun_trace_check_adds_ms": paired_median(samples["extracted"], samples["extracted_unchecked"]),
        "check_goal_ms": CHECK_GOAL_MS,
        "check_goal_met": loader_check <= CHECK_GOAL_MS,
    }, indent=2))


if __name__ == "__main__":
    main()
