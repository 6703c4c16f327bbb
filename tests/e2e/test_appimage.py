"""The test shell as an AppImage: our runtime mounting the image through FUSE (or extracting
it), AppRun, the AppDir's layout and what it bundles, and the runtime's refusals.

ZARN_APPIMAGE is an AppImage of the test shell (`appimage_test`), ZARN_PLATFORM_LIBRARIES the
list of platform libraries it may take from the system (runtime/platform_libraries.txt). The
cases that mount skip, saying why, where FUSE is missing; extract-and-run runs everywhere.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile

from appimage_fixtures import environ, fuse_missing, mounts, need_fuse
from harness import Skip, run_cases, wait_for

APPIMAGE = os.environ.get("ZARN_APPIMAGE", "")
PLATFORM_LIST = os.environ.get("ZARN_PLATFORM_LIBRARIES", "")
DESKTOP_ID = os.environ.get("ZARN_DESKTOP_ID", "")
INSTALL_WEBKIT = ("Install WebKitGTK 4.1: libwebkit2gtk-4.1-0 (Debian, Ubuntu), webkit2gtk4.1 (Fedora), "
                  "webkit2gtk-4.1 (Arch Linux) or libwebkit2gtk-4_1-0 (openSUSE).")
# AppRun's own refusal, when it is started directly (not by the runtime).
NO_WEBKIT = ("Zarn cannot start on this system: WebKitGTK 4.1 or a library under it is missing or cannot be "
             "loaded. " + INSTALL_WEBKIT + "\n")
# Set for the shell; the start-up adjustment removes it when it sees APPDIR.
GTK_MODULES_PROBE = "zarn-absent-module"


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as listed:
            out += [int(child) for child in listed.read().split()]
    return out


def web_process(shell_pid):
    """The shell's WebKitWebProcess: it was started after the start-up adjustment."""
    for child in children(shell_pid):
        if os.path.basename(os.readlink(f"/proc/{child}/exe")) == "WebKitWebProcess":
            return child
    return None


def elf_end(path):
    with open(path, "rb") as image:
        header = image.read(64)
    section_headers, = struct.unpack_from("<Q", header, 0x28)
    entry_size, count = struct.unpack_from("<HH", header, 0x3A)
    return section_headers + entry_size * count


def runtime(args, cwd=None, env=None, timeout=60):
    return subprocess.run([APPIMAGE] + args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)


def extracted(world):
    """The AppImage's tree, unpacked once per case by --appimage-extract."""
    where = os.path.join(world.root, "extract")
    os.makedirs(where, exist_ok=True)
    done = runtime(["--appimage-extract"], cwd=where)
    assert done.returncode == 0, done.stderr
    return os.path.join(where, "squashfs-root")


def check_running_shell(world, shell, appdir_expected):
    """Waits for the window; checks the shell's executable and environment; returns APPDIR."""
    window = world.wait_for_window("^Zarn$", timeout=30)
    pid = world.window_pid(window)
    env = environ(pid)
    assert env.get("APPIMAGE") == os.path.realpath(APPIMAGE), env.get("APPIMAGE")
    appdir = env.get("APPDIR", "")
    assert appdir_expected(appdir), appdir
    assert os.readlink(f"/proc/{pid}/exe") == os.path.join(appdir, "usr/bin/zarn_desktop")
    assert env.get("ARGV0") == APPIMAGE and env.get("OWD") == world.home, (env.get("ARGV0"), env.get("OWD"))
    # The shell started with GTK_MODULES; the web process, started after the start-up
    # adjustment, shows that the shell saw APPDIR and removed it.
    assert env.get("GTK_MODULES") == GTK_MODULES_PROBE
    web = wait_for(lambda: web_process(pid), timeout=20, what="the web process")
    assert "GTK_MODULES" not in environ(web), environ(web).get("GTK_MODULES")
    assert environ(web).get("APPDIR") == appdir
    wait_for(lambda: "/dashboard" in world.origin.paths_requested(), timeout=20, what="the dashboard request")
    return window, appdir


def close_and_wait(world, window, shell):
    """Closes the window as the user does; returns the runtime's exit status. A first start
    from a cold image can be slow to take the window manager's close request, so it is asked
    again once if the shell is still up after a while."""
    world.close_window(window)
    try:
        return shell.wait(timeout=10)
    except subprocess.TimeoutExpired:
        if world.find_windows("^Zarn$"):
            world.close_window(window)
        return shell.wait(timeout=30)


def case_mounted_image_runs_the_shell_and_leaves_no_mount(world):
    need_fuse()
    shell = world.start_shell({"GTK_MODULES": GTK_MODULES_PROBE}, command=[APPIMAGE], cwd=world.home)
    temporary = re.escape(world.base_env().get("TMPDIR", "/tmp"))
    window, appdir = check_running_shell(world, shell, lambda path: re.fullmatch(temporary + r"/\.mount_zarn_\w{6}", path))
    assert appdir in mounts(), "the image is not mounted where APPDIR says"
    with open("/proc/self/mountinfo") as info:
        line = next(line for line in info if line.split()[4] == appdir)
    assert " ro," in line and "fuse.zarn" in line, line
    status = close_and_wait(world, window, shell)
    assert status == 0, f"status {status}: {shell.stderr()}"
    assert appdir not in mounts(), "the mount is left behind"
    assert not os.path.exists(appdir), "the mount point is left behind"


def hidden_fuse(world, args):
    """A command that runs the AppImage in a mount namespace of its own where /dev/fuse is an
    empty file, as on a machine without FUSE."""
    if not shutil.which("unshare"):
        raise Skip("unshare (util-linux) is missing")
    blank = os.path.join(world.root, "no-fuse")
    open(blank, "w").close()
    namespace = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        namespace.insert(1, "--map-root-user")
    probe = subprocess.run(namespace + ["true"], capture_output=True)
    if probe.returncode != 0:
        raise Skip(f"no private mount namespace here: {probe.stderr.decode().strip()}")
    return namespace + ["sh", "-c", 'mount --bind "$0" /dev/fuse && exec "$@"', blank, APPIMAGE] + args


def case_without_fuse_says_so_and_extract_and_run_works(world):
    """Without FUSE the runtime names --appimage-extract-and-run; that option (and the variable)
    run the shell from a temporary tree, removed when it ends."""
    command = hidden_fuse(world, [])
    refused = subprocess.run(command, env=world.base_env(), capture_output=True, text=True, timeout=30)
    assert refused.returncode == 127, refused
    assert "FUSE is not available" in refused.stderr and "--appimage-extract-and-run" in refused.stderr, refused.stderr
    assert refused.stderr.count("\n") == 1, refused.stderr
    rows = [("option", ["--appimage-extract-and-run"], {}), ("variable", [], {"APPIMAGE_EXTRACT_AND_RUN": "1"})]
    temporary = re.escape(world.base_env().get("TMPDIR", "/tmp"))
    for name, args, env in rows:
        env = dict(env, GTK_MODULES=GTK_MODULES_PROBE)
        shell = world.start_shell(env, command=hidden_fuse(world, args), cwd=world.home)
        window, appdir = check_running_shell(
            world, shell, lambda path: re.fullmatch(temporary + r"/appimage_extracted_\w{6}", path))
        assert close_and_wait(world, window, shell) == 0, (name, shell.stderr())
        assert not os.path.exists(appdir), f"{name}: the extracted tree is left behind"


def case_extract_gives_the_app_dir_layout(world):
    root = extracted(world)
    for path, executable in [("AppRun", True), (f"{DESKTOP_ID}.desktop", False), (f"{DESKTOP_ID}.png", False),
                             ("usr/bin/zarn_desktop", True),
                             (f"usr/share/metainfo/{DESKTOP_ID}.metainfo.xml", False),
                             (f"usr/share/icons/hicolor/256x256/apps/{DESKTOP_ID}.png", False),
                             (f"usr/share/icons/hicolor/32x32/apps/{DESKTOP_ID}.png", False)]:
        full = os.path.join(root, path)
        assert os.path.isfile(full), path
        assert os.access(full, os.X_OK) == executable, path
    assert os.readlink(os.path.join(root, ".DirIcon")) == f"{DESKTOP_ID}.png"
    # A pattern extracts only what matches (and the directories above it).
    where = os.path.join(world.root, "pattern")
    os.makedirs(where)
    done = runtime(["--appimage-extract", "usr/share/metainfo/*"], cwd=where)
    assert done.returncode == 0, done.stderr
    found = sorted(os.path.relpath(os.path.join(top, name), where)
                   for top, dirs, files in os.walk(where) for name in files)
    assert found == [f"squashfs-root/usr/share/metainfo/{DESKTOP_ID}.metainfo.xml"], found


def platform_sonames():
    """The platform list's sonames: the first word of each line that is not a comment."""
    with open(PLATFORM_LIST) as listed:
        return {line.split()[0] for line in listed if line.strip() and not line.startswith("#")}


def needed(path):
    listing = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", listing))


def elf_files(root):
    for top, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                with open(path, "rb") as head:
                    if head.read(4) == b"\x7fELF":
                        yield path


def case_bundled_binary_takes_only_the_platform_from_the_system(world):
    root = extracted(world)
    binary = os.path.join(root, "usr/bin/zarn_desktop")
    listing = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    resolved = dict(re.findall(r"^\s*(\S+) => (\S+)", listing, re.M))
    assert "not" not in resolved.values(), listing
    platform = platform_sonames()
    lib = os.path.join(root, "usr/lib")
    bundled = set(os.listdir(lib))
    assert not bundled & platform, f"platform libraries bundled: {sorted(bundled & platform)}"
    # Each ELF file of the image needs only bundled or listed sonames; nothing is tolerated.
    for path in elf_files(root):
        missing = needed(path) - bundled - platform
        assert not missing, f"{os.path.relpath(path, root)} needs {sorted(missing)}: neither bundled nor listed"
    for name in ("libboost_json.so.1.81.0", "libsodium.so.23", "libfmt.so.9"):
        assert os.path.normpath(resolved.get(name, "")) == os.path.join(lib, name), (name, resolved.get(name))
    needs = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
    assert "libbrotli" not in needs, "Brotli is to be linked in"
    assert "Library runpath: [$ORIGIN/../lib]" in needs, needs
    # The updater speaks HTTPS through the engine's own libsoup and GIO's TLS: no second HTTP
    # or TLS stack is bundled.
    second_stack = sorted(name for name in bundled
                          if name.startswith(("libcurl", "libssl", "libcrypto", "librtmp", "libssh", "libldap",
                                              "liblber", "libsasl2", "libnghttp2", "libpsl", "libbrotli")))
    assert not second_stack, f"a second HTTP stack is bundled: {second_stack}"
    # Update packages are unpacked by our own tar reader over the system's zlib.
    unpackers = sorted(name for name in bundled if name.startswith(("libarchive", "libbz2", "libxml2", "liblzma",
                                                                    "libzstd", "liblz4", "libacl", "libnettle")))
    assert not unpackers, f"an archive library is bundled: {unpackers}"
    for name in set(resolved) & platform:
        assert not resolved[name].startswith(root), (name, resolved[name])
    # The type-2 magic bytes, which desktop-integration tools look for.
    with open(APPIMAGE, "rb") as image:
        assert image.read(11)[8:] == b"AI\x02"


def case_damaged_images_are_refused(world):
    with open(APPIMAGE, "rb") as whole:
        data = whole.read()
    offset = elf_end(APPIMAGE)
    assert data[offset:offset + 4] == b"hsqs"
    done = runtime(["--appimage-offset"])
    assert done.returncode == 0 and done.stdout == f"{offset}\n", done

    def patched(at, value):
        return data[:at] + value + data[at + len(value):]

    rows = [
        ("truncated", data[:len(data) - 4096], "the SquashFS image is larger than what follows the runtime"),
        ("cut at the runtime", data[:offset + 10], "the file ends before the SquashFS superblock"),
        ("no magic", patched(offset, b"hsqz"), "no SquashFS magic where the image should start"),
        ("version 3.1", patched(offset + 28, b"\x03\x00\x01\x00"), "the SquashFS version is not 4.0"),
        ("block size", patched(offset + 12, b"\x00\x30\x00\x00"), "the SquashFS block size is not a power of two"),
        ("compressor", patched(offset + 20, b"\x09\x00"), "the SquashFS compressor is unknown"),
    ]
    # A damaged directory listing: the first bytes of the directory table, which is compressed,
    # so the runtime's walk meets a block that does not decompress or entries that do not fit.
    directory_table, = struct.unpack_from("<Q", data, offset + 72)
    start = offset + directory_table + 2
    rows = [(name, content, re.escape(reason)) for name, content, reason in rows]
    rows.append(("directory table", patched(start, bytes(b ^ 0x5A for b in data[start:start + 24])),
                 r"(the|a) SquashFS (root directory|directory|inode) is damaged\.\n$"))
    for name, content, reason in rows:
        path = os.path.join(world.root, "damaged.AppImage")
        with open(path, "wb") as out:
            out.write(content)
        os.chmod(path, 0o755)
        for args in ([], ["--appimage-extract-and-run"], ["--appimage-extract"]):
            done = subprocess.run([path] + args, cwd=world.root, capture_output=True, text=True, timeout=30)
            assert done.returncode == 1, (name, args, done)
            assert re.match(re.escape(f"damaged.AppImage: {path} is not a usable AppImage: ") + reason, done.stderr), \
                (name, done.stderr)
        assert not os.path.exists(os.path.join(world.root, "squashfs-root")), name


def unusable_webkit(world):
    """A directory for LD_LIBRARY_PATH whose libwebkit2gtk-4.1.so.0 is an empty file: the system's
    copy is still in the loader's cache, but the loader finds this one first and cannot load it."""
    where = os.path.join(world.root, "broken-lib")
    os.makedirs(where, exist_ok=True)
    open(os.path.join(where, "libwebkit2gtk-4.1.so.0"), "w").close()
    return where


def case_app_run_without_webkit_says_which_package(world):
    """Started directly, AppRun has the loader really load the shell's libraries: a library
    that is absent, or present but unusable, gets its paragraph, not the loader's lines."""
    root = extracted(world)
    rows = [("absent", {"ZARN_APPRUN_PLATFORM_LIBRARY": "libzarn-absent-4.1.so.0"}),
            ("unusable", {"LD_LIBRARY_PATH": unusable_webkit(world)})]
    for name, env in rows:
        done = subprocess.run([os.path.join(root, "AppRun")], env=world.base_env(env), capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 127 and done.stderr == NO_WEBKIT, (name, done)


def case_runtime_replaces_the_loader_lines_with_plain_words(world):
    """Through the runtime (mounted, and extract-and-run), a shell the loader cannot load gives
    one paragraph saying what is missing and what to install, and status 127."""
    broken = unusable_webkit(world)
    expected = ("Zarn cannot start on this system: WebKitGTK 4.1 is missing or cannot be loaded "
                f"({broken}/libwebkit2gtk-4.1.so.0: file too short). {INSTALL_WEBKIT}\n")
    rows = [("extract-and-run", ["--appimage-extract-and-run"])]
    if not fuse_missing():
        rows.append(("mounted", []))
    for name, args in rows:
        done = subprocess.run([APPIMAGE] + args, env=world.base_env({"LD_LIBRARY_PATH": broken}),
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 127, (name, done)
        assert done.stderr == expected, (name, done.stderr)
    # What the shell itself writes still reaches standard error, unchanged: here GTK's refusal
    # without a display, and the shell's own status.
    done = subprocess.run([APPIMAGE, "--appimage-extract-and-run"], env=world.base_env({"DISPLAY": ""}),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 101 and "Failed to initialize gtk backend!" in done.stderr, done


def case_killed_runtime_leaves_no_mount_and_no_shell(world):
    """SIGKILL of the runtime: its watcher ends the shell and detaches the dead mount."""
    need_fuse()
    shell = world.start_shell({}, command=[APPIMAGE], cwd=world.home)
    window = world.wait_for_window("^Zarn$", timeout=30)
    pid = world.window_pid(window)
    appdir = environ(pid)["APPDIR"]
    assert appdir in mounts()
    os.kill(shell.popen.pid, signal.SIGKILL)
    shell.wait(timeout=10)
    wait_for(lambda: appdir not in mounts(), timeout=5, what="the dead mount to go")
    wait_for(lambda: not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z",
             timeout=10, what="the shell to end")
    wait_for(lambda: not os.path.exists(appdir), timeout=5, what="the mount point to go")


def private_fuse(world, script, user=None):
    """Runs `script` (sh) in a private mount namespace where /dev/fuse is a fresh device node
    anyone may open; `user` runs the AppImage (as $1) as that user."""
    if os.geteuid() != 0:
        raise Skip("needs root to make a FUSE device node in a private mount namespace")
    need_fuse()
    # Outside the case's own folder, which only its owner may enter.
    where = tempfile.mkdtemp(prefix="zarn-fuse-")
    world._stack.append(lambda: shutil.rmtree(where, ignore_errors=True))
    shutil.copy(APPIMAGE, os.path.join(where, "image.AppImage"))
    os.chmod(where, 0o755)
    run_as = f"setpriv --reuid={user} --regid=nogroup --clear-groups " if user else ""
    prepare = (f'mount -t tmpfs none "{where}/dev" && mknod -m 666 "{where}/dev/fuse" c 10 229 && '
               f'mount --bind "{where}/dev/fuse" /dev/fuse && ')
    os.makedirs(os.path.join(where, "dev"))
    command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               prepare + script.replace("RUN", f'cd "{where}" && {run_as}"{where}/image.AppImage"')]
    return subprocess.run(command, env=world.base_env(), capture_output=True, text=True, timeout=60)


def case_refused_mount_gives_one_line_with_the_reason(world):
    """Where FUSE cannot be used, one line: the true reason, and --appimage-extract-and-run."""
    rows = [("no fusermount3", "mount --bind /dev/null /usr/bin/fusermount3 && RUN", "nobody",
             "fusermount3, from the fuse3 package, is not installed"),
            ("not the device", "mount --bind /dev/null /dev/fuse && RUN", "nobody", "/dev/fuse is not the FUSE device"),
            ("device refused", "chmod 600 /dev/fuse && RUN", "nobody", "/dev/fuse cannot be opened: Permission denied")]
    for name, script, user, reason in rows:
        done = private_fuse(world, script, user)
        assert done.returncode == 127, (name, done)
        assert done.stderr == (f"image.AppImage: cannot mount the AppImage because FUSE is not available here "
                               f"({reason}); run it with --appimage-extract-and-run to unpack and run it without "
                               f"FUSE.\n"), (name, done.stderr)


def case_runtime_options(world):
    done = runtime(["--appimage-help"])
    assert done.returncode == 0
    for option in ("--appimage-extract", "--appimage-extract-and-run", "--appimage-mount", "--appimage-offset",
                   "--appimage-version", "--appimage-help", "APPIMAGE_EXTRACT_AND_RUN=1"):
        assert option in done.stdout, option
    done = runtime(["--appimage-version"])
    assert done.returncode == 0 and re.fullmatch(r"Zarn AppImage runtime \d+\.\d+\.\d+\S*\n", done.stdout), done
    done = runtime(["--appimage-bogus"])
    assert done.returncode == 1 and "--appimage-help" in done.stderr, done
    need_fuse()
    holder = subprocess.Popen([APPIMAGE, "--appimage-mount"], stdout=subprocess.PIPE, text=True)
    try:
        mount_point = holder.stdout.readline().strip()
        assert mount_point in mounts(), mount_point
        assert os.access(os.path.join(mount_point, "AppRun"), os.X_OK)
        holder.send_signal(signal.SIGINT)
        assert holder.wait(timeout=15) == 0
        assert mount_point not in mounts() and not os.path.exists(mount_point)
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()


if __name__ == "__main__":
    if not APPIMAGE or not os.access(APPIMAGE, os.X_OK):
        raise SystemExit(f"ZARN_APPIMAGE ({APPIMAGE!r}) is not an executable AppImage")
    run_cases([
        case_damaged_images_are_refused,
        case_runtime_options,
        case_extract_gives_the_app_dir_layout,
        case_bundled_binary_takes_only_the_platform_from_the_system,
        case_app_run_without_webkit_says_which_package,
        case_runtime_replaces_the_loader_lines_with_plain_words,
        case_killed_runtime_leaves_no_mount_and_no_shell,
        case_refused_mount_gives_one_line_with_the_reason,
        case_mounted_image_runs_the_shell_and_leaves_no_mount,
        case_without_fuse_says_so_and_extract_and_run_works,
    ])
