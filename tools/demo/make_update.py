#!/usr/bin/env python3
"""Makes a demo update that the demo service can offer to the demo shell.

    cmake --build build --target appimage_demo appimage_demo_next
    python3 tools/demo/make_update.py --build build [--out build/demo-update] [--port 8080]
        [--version 0.3.0] [--format appimage|tar.gz]
        [--installed-appimage build/appimage/Zarn-demo-0.2.6-x86_64.AppImage
         --update-appimage build/appimage/Zarn-demo-0.3.0-x86_64.AppImage]
    python3 tools/demo/server.py --port 8080 --updates build/demo-update &
    build/demo-update/Zarn-demo.AppImage

(Without the two AppImages, the installed file is a script, so run it as
APPIMAGE=$PWD/build/demo-update/Zarn-demo.AppImage build/demo-update/Zarn-demo.AppImage.)

The output directory holds:

- Zarn-demo.AppImage: the "installed" AppImage. Given --installed-appimage, a copy of that real
  AppImage of the demo shell; otherwise a small script that starts the demo shell
  (<build>/src/zarn_desktop_demo), which the shell treats as the file to replace when APPIMAGE
  points at it (a real AppImage's runtime sets APPIMAGE itself).
- Zarn-demo-<version>.AppImage (or .AppImage.tar.gz): the update package. Given
  --update-appimage, that real AppImage of the demo shell at <version> (appimage_demo_next makes
  one at the next minor version after the package version), whose own version makes the restarted shell see no newer
  release. Otherwise another script: it notes that the update
  is installed (the file "installed" here, after which the feed answers 204) and starts the
  demo shell again, so the restarted shell does not ask a second time.
- the package's .minisig and latest.json, written by tools/release/release.py: the feed offers
  <version> for linux-x86_64-appimage with the package's URL on the demo origin and its
  minisign signature, made with <build>/test-keys/zarn-test.key (the key the demo shell trusts).

The shell asks "Update available"; "Restart & Update" downloads the package, checks its
signature, replaces Zarn-demo.AppImage with it and restarts into it. Run the script again to
start over.
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release"))
import release  # noqa: E402  (tools/release/release.py)


def script(lines):
    return ("#!/bin/sh\n" + "\n".join(lines) + "\n").encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build directory (holds src/ and test-keys/)")
    parser.add_argument("--out", help="output directory (default: <build>/demo-update)")
    parser.add_argument("--port", type=int, default=8080, help="the demo service's port")
    parser.add_argument("--version", default="0.3.0", help="the offered version")
    parser.add_argument("--format", choices=("appimage", "tar.gz"), default="appimage", help="the package's form")
    parser.add_argument("--installed-appimage", help="a real AppImage of the demo shell to install (default: "
                                                     "a script that starts <build>/src/zarn_desktop_demo)")
    parser.add_argument("--update-appimage", help="a real AppImage of the demo shell at --version to offer "
                                                  "(default: a script that starts the demo shell)")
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
    marker = os.path.join(out, "installed")

    if args.installed_appimage:
        shutil.copyfile(args.installed_appimage, installed)
    else:
        with open(installed, "wb") as handle:
            handle.write(script([f"exec '{shell}' \"$@\""]))
    os.chmod(installed, 0o755)

    # The package, signature and feed come from the release tool, as for a real release.
    staging = tempfile.mkdtemp(prefix="zarn-demo-package-")
    try:
        package = os.path.join(staging, package_name)
        if args.update_appimage:
            shutil.copyfile(args.update_appimage, package)
        else:
            with open(package, "wb") as handle:
                handle.write(script([f"echo 'Zarn demo {args.version} is running' >&2",
                                     f"echo {args.version} > '{marker}'",
                                     f"exec '{shell}' \"$@\""]))
        os.chmod(package, 0o755)
        options = ["--appimage", package, "--version", args.version, "--secret-key", key,
                   "--base-url", f"http://localhost:{args.port}/downloads/desktop",
                   "--out", out, "--format", args.format,
                   "--notes", "A demo update made by tools/demo/make_update.py.",
                   "--pub-date", "2026-12-01T08:30:00Z"]
        if args.update_appimage:
            status = release.main(options)
        else:
            # A script is no image of the build and describes no release itself: it stands for
            # the demo shell at --version, which trusts the test key.
            try:
                release.release(release.parse_args(options),
                                description={"version": args.version,
                                             "updater_pubkey": os.path.join(build, "test-keys", "zarn-test.pub")})
                status = 0
            except release.ReleaseError as error:
                print(f"release: {error}", file=sys.stderr)
                status = 1
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    if status != 0:
        sys.exit(status)
    print(f"demo update {args.version} in {out}")
    print(f"serve it:  python3 tools/demo/server.py --port {args.port} --updates {out}")
    print(f"then run:  APPIMAGE={installed} {installed}")


if __name__ == "__main__":
    main()
