"""Small type-2 AppImages for the release tool's tests, made from this tree's runtime: the
release description the build writes, and bytes of their own, in a SquashFS image of a few files."""

import base64
import json
import os
import shutil
import subprocess
import tempfile

MAGIC = b"AI\x02"


def base64_of(path):
    """The Base64 text of a file, as the build setting and the feed carry a key or a signature."""
    with open(path, "rb") as handle:
        return base64.b64encode(handle.read()).decode()


def build_appimage(runtime, path, version, pubkey, description=True, magic=True, work=None):
    """A type-2 AppImage as runtime/make_appimage.cmake assembles one: `runtime`, then a
    SquashFS image of an AppDir holding AppRun, some bytes of its own and (with `description`)
    the release description naming `version` and the key file `pubkey`; then the magic bytes."""
    appdir = tempfile.mkdtemp(prefix="appdir-", dir=work)
    try:
        os.makedirs(os.path.join(appdir, "usr", "share", "zarn"))
        os.makedirs(os.path.join(appdir, "usr", "bin"))
        with open(os.path.join(appdir, "AppRun"), "w") as handle:
            handle.write(f"#!/bin/sh\necho {version}\n")
        os.chmod(os.path.join(appdir, "AppRun"), 0o755)
        with open(os.path.join(appdir, "usr", "bin", "zarn_desktop"), "wb") as handle:
            handle.write(os.urandom(100_000) + version.encode())
        if description:
            with open(os.path.join(appdir, "usr", "share", "zarn", "release.json"), "w") as handle:
                json.dump({"version": version, "updater_pubkey": base64_of(pubkey)}, handle)
        image = path + ".squashfs"
        subprocess.run(["mksquashfs", appdir, image, "-root-owned", "-noappend", "-comp", "zstd", "-quiet",
                        "-no-progress"], check=True, capture_output=True, timeout=60)
        with open(runtime, "rb") as elf, open(image, "rb") as tree:
            data = bytearray(elf.read() + tree.read())
        os.remove(image)
    finally:
        shutil.rmtree(appdir, ignore_errors=True)
    if magic:
        data[8:11] = MAGIC
    with open(path, "wb") as handle:
        handle.write(data)
    os.chmod(path, 0o755)
    return path
