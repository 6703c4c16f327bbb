"""Helpers for the tests that run real AppImages: whether FUSE mounts can work here, the mounts
this process sees, and a process's environment."""

import os
import shutil
import stat

from harness import Skip


def fuse_missing():
    """Why FUSE mounts cannot work here, or None."""
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    if not stat.S_ISCHR(os.stat("/dev/fuse").st_mode):
        return "/dev/fuse is not a device"
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as error:
        return f"/dev/fuse cannot be opened ({error.strerror})"
    if os.geteuid() != 0 and not shutil.which("fusermount3"):
        return "not root and no fusermount3"
    return None


def need_fuse():
    reason = fuse_missing()
    if reason:
        raise Skip(f"FUSE is missing: {reason}")


def mounts():
    """Mount points in this mount namespace, from /proc/self/mountinfo."""
    with open("/proc/self/mountinfo") as info:
        return [line.split()[4] for line in info]


def environ(pid):
    with open(f"/proc/{pid}/environ", "rb") as raw:
        pairs = [item.split(b"=", 1) for item in raw.read().split(b"\0") if b"=" in item]
    return {key.decode(): value.decode(errors="replace") for key, value in pairs}
