#!/usr/bin/env python3
"""Makes a demo update that the demo service can offer to the demo shell.

    python3 tools/demo/make_update.py --build build [--out build/demo-update] [--port 8080]
    python3 tools/demo/server.py --port 8080 --updates build/demo-update &
    APPIMAGE=$PWD/build/demo-update/Zarn-demo.AppImage build/demo-update/Zarn-demo.AppImage

The output directory holds:

- Zarn-demo.AppImage: the "installed" AppImage, a small script that starts the demo shell
  (<build>/src/zarn_desktop_demo). Started with APPIMAGE pointing at it, the shell treats it as
  the file to replace.
- Zarn-demo-<version>.AppImage: the update package, another script: it notes that the update
  is installed (the file "installed" here, after which the feed answers 204) and starts the
  demo shell again, so the restarted shell does not ask a second time.
- latest.json: the feed, offering <version> for linux-x86_64-appimage with the package's URL on
  the demo origin and its minisign signature, made with <build>/test-keys/zarn-test.key (the
  key the demo shell trusts).

The shell asks "Update available"; "Restart & Update" downloads the package, checks its
signature, replaces Zarn-demo.AppImage with it and restarts into it. Run the script again to
start over.
"""

import argparse
import base64
import json
import os
import shutil
import stat
import subprocess
import sys


def script(lines):
    return ("#!/bin/sh\n" + "\n".join(lines) + "\n").encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build directory (holds src/ and test-keys/)")
    parser.add_argument("--out", help="output directory (default: <build>/demo-update)")
    parser.add_argument("--port", type=int, default=8080, help="the demo service's port")
    parser.add_argument("--version", default="0.3.0", help="the offered version")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, "demo-update"))
    shell = os.path.join(build, "src", "zarn_desktop_demo")
    key = os.path.join(build, "test-keys", "zarn-test.key")
    for needed in (shell, key):
        if not os.path.exists(needed):
            sys.exit(f"make_update: {needed} is missing; build the demo shell first")

    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    installed = os.path.join(out, "Zarn-demo.AppImage")
    package_name = f"Zarn-demo-{args.version}.AppImage"
    package = os.path.join(out, package_name)
    marker = os.path.join(out, "installed")

    with open(installed, "wb") as handle:
        handle.write(script([f"exec '{shell}' \"$@\""]))
    os.chmod(installed, 0o755)
    with open(package, "wb") as handle:
        handle.write(script([f"echo 'Zarn demo {args.version} is running' >&2",
                             f"echo {args.version} > '{marker}'",
                             f"exec '{shell}' \"$@\""]))
    os.chmod(package, os.stat(package).st_mode | stat.S_IXUSR)

    subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-x", package + ".minisig",
                    "-t", f"Zarn demo {args.version}"], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as handle:
        signature = base64.b64encode(handle.read()).decode()

    feed = {
        "version": args.version,
        "notes": "A demo update made by tools/demo/make_update.py.",
        "pub_date": "2026-12-01T08:30:00Z",
        "platforms": {"linux-x86_64-appimage": {
            "url": f"http://localhost:{args.port}/downloads/desktop/{package_name}",
            "signature": signature,
        }},
    }
    with open(os.path.join(out, "latest.json"), "w") as handle:
        json.dump(feed, handle, indent=2)
    print(f"demo update {args.version} in {out}")
    print(f"serve it:  python3 tools/demo/server.py --port {args.port} --updates {out}")
    print(f"then run:  APPIMAGE={installed} {installed}")


if __name__ == "__main__":
    main()
