"""The test shell's AppImage on other Debian releases, each a root made with mmdebstrap and
entered with chroot (after bind-mounting /proc, /dev and the X socket folder):

- Debian 13 (trixie) with GTK 3 and WebKitGTK 4.1: the dashboard loads and the update check
  asks the test origin for its feed;
- Debian 11 (bullseye), glibc 2.31 and no WebKitGTK 4.1: the runtime's plain-words paragraph,
  status 127, for the mounted run and for --appimage-extract-and-run.

mmdebstrap fetches packages from Debian's archive (installation, as apt does; the test's own
server is on loopback). The roots are kept under ${XDG_CACHE_HOME:-~/.cache}/zarn-test-roots,
keyed by release and package list, so a second run on one machine reuses them. Where a root
cannot be made (no network, no mmdebstrap, not root), the test is skipped (exit 77), not passed.

    test_appimage_distros.py [--make-roots]   (--make-roots: only make the roots, then stop;
                                              CTest runs it first on the machine's network)
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from appimage_fixtures import fuse_missing
from harness import World, wait_for
from update_fixtures import FEED_PATH

APPIMAGE = os.environ.get("ZARN_APPIMAGE", "")
SKIP = 77
ROOTS = {
    "trixie": ["libgtk-3-0t64", "libwebkit2gtk-4.1-0", "glib-networking", "ca-certificates", "fuse3"],
    "bullseye": ["libgtk-3-0", "ca-certificates", "fuse3"],
}
X_SOCKETS = "/tmp/.X11-unix"


class RootMissing(Exception):
    pass


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "zarn-test-roots")


def root_path(suite):
    key = hashlib.sha256(" ".join([suite, "apt"] + sorted(ROOTS[suite])).encode()).hexdigest()[:16]
    return os.path.join(cache_dir(), f"{suite}-{key}")


def make_root(suite):
    """The cached root of `suite`, made first if it is not there. A root is made beside its
    final place and renamed into it whole, so a killed run leaves no half root to reuse."""
    final = root_path(suite)
    if os.path.isfile(os.path.join(final, "etc", "os-release")):
        return final
    if os.geteuid() != 0:
        raise RootMissing("mmdebstrap roots and chroot need root")
    if not shutil.which("mmdebstrap"):
        raise RootMissing("mmdebstrap is not installed")
    os.makedirs(cache_dir(), exist_ok=True)
    work = tempfile.mkdtemp(prefix=f".{suite}-", dir=cache_dir())
    try:
        started = time.monotonic()
        done = subprocess.run(["mmdebstrap", "--quiet", "--variant=apt", "--include=" + ",".join(ROOTS[suite]),
                               suite, work], capture_output=True, text=True, timeout=900)
        if done.returncode != 0:
            raise RootMissing(f"mmdebstrap {suite} failed (no network?): {done.stderr.strip()[-400:]}")
        os.rename(work, final)
        print(f"made the {suite} root in {time.monotonic() - started:.0f} s: {final}", flush=True)
        return final
    finally:
        if os.path.exists(work):
            shutil.rmtree(work, ignore_errors=True)


class Chroot:
    """The root with /proc, /dev and the X socket folder bound in and a copy of the image in
    /opt; all unmounted (lazily) and removed on leaving."""

    def __init__(self, root):
        self.root = root
        self.bound = []

    def __enter__(self):
        for source in ("/proc", "/dev", X_SOCKETS):
            target = self.root + source
            os.makedirs(target, exist_ok=True)
            if os.path.isdir(source):
                subprocess.run(["mount", "--rbind", source, target], check=True)
                subprocess.run(["mount", "--make-rslave", target], check=True)
                self.bound.append(target)
        os.makedirs(os.path.join(self.root, "opt"), exist_ok=True)
        self.image = "/opt/zarn-test.AppImage"
        shutil.copy(APPIMAGE, self.root + self.image)
        os.chmod(self.root + self.image, 0o755)
        self.home = tempfile.mkdtemp(prefix="zarn-home-", dir=self.root + "/tmp")
        return self

    def inside(self, path):
        return "/" + os.path.relpath(path, self.root)

    def command(self, display, args):
        home = self.inside(self.home)
        env = [f"DISPLAY={display}", f"HOME={home}", f"XDG_CONFIG_HOME={home}/config",
               f"XDG_DATA_HOME={home}/data", f"XDG_CACHE_HOME={home}/cache", "TMPDIR=/tmp",
               "PATH=/usr/local/bin:/usr/bin:/bin", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11",
               "LIBGL_ALWAYS_SOFTWARE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1"]
        return ["chroot", self.root, "/usr/bin/env", "-i"] + env + [self.image] + args

    def __exit__(self, *exc):
        for target in reversed(self.bound):
            subprocess.run(["umount", "-l", target], check=False)
        shutil.rmtree(self.home, ignore_errors=True)
        if os.path.exists(self.root + self.image):
            os.remove(self.root + self.image)
        with open("/proc/self/mountinfo") as info:
            left = [line.split()[4] for line in info if line.split()[4].startswith(self.root + "/")]
        assert not left, f"mounts left inside the root: {left}"


def trixie_runs_the_shell_and_checks_for_updates():
    if fuse_missing():
        print(f"skip trixie: FUSE is missing ({fuse_missing()})", flush=True)
        return "skip"
    root = make_root("trixie")
    with World() as world, Chroot(root) as chroot:
        shell = world.start_shell(command=chroot.command(world.display, []))
        wait_for(lambda: "/dashboard" in world.origin.paths_requested(), timeout=90, step=0.2,
                 what="the dashboard request from Debian 13")
        wait_for(lambda: any(path.split("?", 1)[0] == FEED_PATH for path in world.origin.paths_requested()),
                 timeout=60, step=0.2, what="the update check's feed request from Debian 13")
        assert world.wait_for_window("^Zarn$", timeout=30)
        assert shell.running(), shell.stderr()
        shell.popen.terminate()
        shell.wait(timeout=20)
        assert "error while loading shared libraries" not in shell.stderr(), shell.stderr()
    return "ok"


def bullseye_gets_plain_words():
    root = make_root("bullseye")
    rows = [("extract-and-run", ["--appimage-extract-and-run"])]
    if not fuse_missing():
        rows.append(("mounted", []))
    with World(origin=False) as world, Chroot(root) as chroot:
        for name, args in rows:
            done = subprocess.run(chroot.command(world.display, args), capture_output=True, text=True, timeout=120)
            assert done.returncode == 127, (name, done)
            assert done.stderr.startswith("Zarn cannot start on this system: its C library is glibc 2.31, and Zarn "
                                          "needs glibc 2.35 or newer"), (name, done.stderr)
            assert done.stderr.count("\n") == 1 and "Debian 12 or newer" in done.stderr, (name, done.stderr)
            assert "error while loading" not in done.stderr and "not found" not in done.stderr, (name, done.stderr)
    return "ok"


def main():
    if "--make-roots" in sys.argv[1:]:
        try:
            for suite in ROOTS:
                print(make_root(suite), flush=True)
        except RootMissing as reason:
            print(f"skip: {reason}", flush=True)
            return SKIP
        return 0
    if not APPIMAGE or not os.access(APPIMAGE, os.X_OK):
        raise SystemExit(f"ZARN_APPIMAGE ({APPIMAGE!r}) is not an executable AppImage")
    results = []
    for case in (bullseye_gets_plain_words, trixie_runs_the_shell_and_checks_for_updates):
        started = time.monotonic()
        try:
            result = case()
        except RootMissing as reason:
            print(f"skip {case.__name__}: {reason}", flush=True)
            result = "skip"
        if result == "ok":
            print(f"ok   {case.__name__} ({time.monotonic() - started:.1f} s)", flush=True)
        results.append(result)
    return 0 if "ok" in results and "skip" not in results else SKIP


if __name__ == "__main__":
    sys.exit(main())
