#!/usr/bin/env python3
"""Real GTK dialogs, answered with xdotool under a private Xvfb and openbox.

Each case starts dialog_probe, which runs one command through its real handler (the dialog
service, save_file or print_page) with a reply that prints what the page would receive; the
test answers the dialog from the keyboard and checks the reply and any written file.

    dialogs_xdotool_test.py <path to dialog_probe> [unittest arguments]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROBE = None
DISPLAY = None
WAIT = 15.0  # seconds for a window or a reply to appear


def start_display():
    """Starts Xvfb on a free display number and openbox on it; returns (display, processes)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not report a display")
    display = ":" + number
    env = dict(os.environ, DISPLAY=display)
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # openbox is ready once it owns the window manager selection; xdotool can then activate.
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                               capture_output=True, text=True)
        if "window id" in probe.stdout:
            break
        time.sleep(0.05)
    return display, [openbox, xvfb]


def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=DISPLAY),
                          capture_output=True, text=True, timeout=WAIT).stdout.split()


class Probe:
    """One dialog_probe run: its output lines and the windows it opens."""

    def __init__(self, operation, args, env=None, cwd=None):
        self.lines = []
        self.known_windows = set(xdotool("search", "--onlyvisible", "--name", ""))
        text = json.dumps(args)
        if len(text) > 100000:
            handle, self.args_file = tempfile.mkstemp(prefix="zarn-probe-args-")
            with os.fdopen(handle, "w") as f:
                f.write(text)
            text = "@" + self.args_file
        self.process = subprocess.Popen(
            [PROBE, operation, text], cwd=cwd,
            env=dict(os.environ, DISPLAY=DISPLAY, ZARN_PROBE_DESCRIBE="1", GTK_USE_PORTAL="0",
                     NO_AT_BRIDGE="1", **(env or {})),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def window(self, title):
        """Waits for a new visible window named exactly `title`, activates it, returns its id."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            ids = [w for w in xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
                   if w not in self.known_windows]
            if ids:
                self.known_windows.update(ids)
                xdotool("windowactivate", "--sync", ids[-1])
                time.sleep(0.2)  # let GTK take the focus it was given
                return ids[-1]
            time.sleep(0.05)
        raise AssertionError("no window named %r appeared" % title)

    def no_window(self, title, seconds=1.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if [w for w in xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
                    if w not in self.known_windows]:
                raise AssertionError("a window named %r appeared" % title)
            time.sleep(0.05)

    def key(self, *keys):
        for key in keys:
            xdotool("key", "--delay", "50", key)
            time.sleep(0.1)

    def type(self, text):
        xdotool("type", "--delay", "10", text)

    def line(self, prefix):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            ended = not self.reader.is_alive()
            for line in list(self.lines):
                if line.startswith(prefix):
                    return line[len(prefix):]
            if ended:
                raise AssertionError("probe ended without %r: %r" % (prefix, self.lines))
            time.sleep(0.05)
        raise AssertionError("no %r line: %r" % (prefix, self.lines))

    def reply(self):
        """The reply as (kind, JSON value)."""
        kind, _, text = self.line("reply ").partition(" ")
        self.process.wait(timeout=WAIT)
        return kind, json.loads(text)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=WAIT)
        self.process.stdout.close()
        if getattr(self, "args_file", None):
            os.unlink(self.args_file)

    def save_as(self, title, path):
        """Answers a save chooser: the name field (mnemonic "_Name") gets the whole path."""
        self.window(title)
        self.key("alt+n", "ctrl+a")
        self.type(path)
        time.sleep(0.2)
        self.key("Return")

    def open_path(self, title, path):
        """Answers an open chooser through its location field."""
        self.window(title)
        self.key("ctrl+l")
        self.type(path)
        time.sleep(0.3)
        self.key("Return")


class DialogCase(unittest.TestCase):
    def run_probe(self, operation, args, env=None, cwd=None):
        probe = Probe(operation, args, env, cwd)
        self.addCleanup(probe.close)
        return probe


class MessageDialogTest(DialogCase):
    # form, keys that answer it, expected answer. The focus starts on the form's first
    # (affirmative) button; Tab moves to the next one; Escape and alt+F4 close the dialog
    # without a button (the window manager's close is the window frame's close button).
    CASES = [
        ("Ok", ["Return"], "Ok"),
        ("Ok", ["Escape"], "Cancel"),
        ("OkCancel", ["alt+c"], "Cancel"),
        ("OkCancel", ["Return"], "Ok"),
        ("YesNo", ["alt+n"], "No"),
        ("YesNo", ["Return"], "Yes"),
        ("YesNo", ["alt+F4"], "Cancel"),
        ("YesNoCancel", ["Tab", "Return"], "No"),
        ("YesNoCancel", ["Tab", "Tab", "Return"], "Cancel"),
        ("YesNoCancel", ["Escape"], "Cancel"),
        ({"OkCustom": "Go_on"}, ["Return"], "Go_on"),
        ({"OkCustom": "Go_on"}, ["alt+F4"], "Cancel"),
        ({"OkCancelCustom": ["Keep", "Drop"]}, ["Tab", "Return"], "Drop"),
        ({"OkCancelCustom": ["Keep", "Drop"]}, ["alt+F4"], "Drop"),
        ({"YesNoCancelCustom": ["A", "B", "C"]}, ["Return"], "A"),
        ({"YesNoCancelCustom": ["A", "B", "C"]}, ["Tab", "Return"], "B"),
        ({"YesNoCancelCustom": ["A", "B", "C"]}, ["Escape"], "C"),
    ]

    def test_button_forms(self):
        for index, (buttons, keys, answer) in enumerate(self.CASES):
            with self.subTest(buttons=buttons, keys=keys):
                title = "Form %d" % index
                probe = self.run_probe("message", {"message": "Pick one", "title": title, "buttons": buttons})
                probe.window(title)
                probe.key(*keys)
                self.assertEqual(probe.reply(), ("ok", answer))

    def test_title_message_kind_and_buttons_shown(self):
        probe = self.run_probe("message", {"message": "Line one\nand <b>two</b>", "title": "Heads <up>",
                                           "kind": "WaRnInG", "buttons": {"YesNoCancelCustom": ["Y_es", "N", "C"]}})
        probe.window("Heads <up>")
        shown = json.loads(probe.line("dialog "))
        self.assertEqual(shown["title"], "Heads <up>")
        self.assertTrue(shown["modal"])
        self.assertFalse(shown["parent"])
        self.assertEqual(shown["type"], "warning")
        # Primary text bold, both texts selectable, the message shown as written (no markup).
        self.assertEqual(shown["labels"], [
            {"text": "Heads <up>", "selectable": True, "bold": True},
            {"text": "Line one\nand <b>two</b>", "selectable": True, "bold": False},
        ])
        self.assertEqual(shown["buttons"], ["Y_es", "N", "C"])
        probe.key("Return")
        self.assertEqual(probe.reply(), ("ok", "Y_es"))

    def test_default_title_and_kinds(self):
        for kind, shown_type in [(None, "info"), ("error", "error"), ("something", "info")]:
            with self.subTest(kind=kind):
                args = {"message": "m"}
                if kind is not None:
                    args["kind"] = kind
                probe = self.run_probe("message", args)
                probe.window("Zarn")
                self.assertEqual(json.loads(probe.line("dialog "))["type"], shown_type)
                probe.key("Return")
                self.assertEqual(probe.reply(), ("ok", "Ok"))

    def test_argument_errors_show_no_dialog(self):
        for args, text in [
            ({"message": "m", "title": "Bad kind", "kind": 3},
             "invalid args `kind` for command `message`: invalid type: integer 3, expected a string"),
            ({"title": "No message"}, "invalid args `message` for command `message`: "
                                      "command message missing required key message"),
        ]:
            with self.subTest(args=args):
                probe = self.run_probe("message", args)
                self.assertEqual(probe.reply(), ("error", text))
                probe.no_window(args["title"], seconds=0.3)


class FileChooserTest(DialogCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-dialogs-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_save_answers_path_or_null(self):
        target = os.path.join(self.dir, "picked.txt")
        probe = self.run_probe("save", {"options": {}})
        probe.save_as("Save File", target)
        self.assertEqual(probe.reply(), ("ok", target))
        self.assertFalse(os.path.exists(target), "the save dialog writes nothing")

        probe = self.run_probe("save", {"options": {"title": "Export as"}})
        probe.window("Export as")
        probe.key("Escape")
        self.assertEqual(probe.reply(), ("ok", None))

    def test_save_default_path_prefills_name_in_parent(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        probe = self.run_probe("save", {"options": {"defaultPath": self.dir + "//sub/./draft.md"}})
        probe.window("Save File")
        probe.key("Return")  # accept the pre-filled name in the pre-set folder
        self.assertEqual(probe.reply(), ("ok", os.path.join(self.dir, "sub", "draft.md")))

    def test_save_bare_default_name_keeps_chooser_folder(self):
        # No folder is set for a bare name: the chooser opens in its own default, which for
        # a save chooser is the working directory.
        probe = self.run_probe("save", {"options": {"defaultPath": "bare.csv"}}, cwd=self.dir)
        probe.window("Save File")
        probe.key("Return")
        self.assertEqual(probe.reply(), ("ok", os.path.join(self.dir, "bare.csv")))

    def test_open_file(self):
        existing = os.path.join(self.dir, "in.txt")
        with open(existing, "w") as f:
            f.write("x")
        probe = self.run_probe("open", {"options": {}})
        probe.open_path("Open File", existing)
        self.assertEqual(probe.reply(), ("ok", existing))

        probe = self.run_probe("open", {"options": {"title": "Pick it"}})
        probe.window("Pick it")
        probe.key("Escape")
        self.assertEqual(probe.reply(), ("ok", None))

    def test_open_folders_answers_an_array(self):
        # defaultPath names an existing folder, so the chooser opens in it; "_Open" with
        # nothing selected takes that folder.
        probe = self.run_probe("open", {"options": {"directory": True, "multiple": True,
                                                    "defaultPath": self.dir + "/"}})
        probe.window("Select Folder")
        probe.key("alt+o")
        self.assertEqual(probe.reply(), ("ok", [self.dir]))

        probe = self.run_probe("open", {"options": {"directory": True, "defaultPath": self.dir}})
        probe.window("Select Folder")
        probe.key("alt+o")
        self.assertEqual(probe.reply(), ("ok", self.dir))


class SaveFileTest(DialogCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-save-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def save(self, name, extension, data):
        import base64
        return self.run_probe("save_file", {"defaultName": name, "extension": extension,
                                            "dataBase64": base64.b64encode(data).decode()})

    def test_written_bytes_are_exact(self):
        data = bytes(range(256)) * 40 + b"\x00\xff"
        target = os.path.join(self.dir, "export.bin")
        probe = self.save("export.bin", "bin", data)
        probe.save_as("Save File", target)
        self.assertEqual(probe.reply(), ("ok", True))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_prefilled_name_is_used_unchanged(self):
        # The name is pre-filled exactly, without an added extension; with no folder set the
        # chooser opens in the working directory, so accepting writes "report" there.
        probe = self.run_probe("save_file", {"defaultName": "report", "extension": "pdf", "dataBase64": "AAE="},
                               cwd=self.dir)
        probe.window("Save File")
        probe.key("Return")
        self.assertEqual(probe.reply(), ("ok", True))
        with open(os.path.join(self.dir, "report"), "rb") as f:
            self.assertEqual(f.read(), b"\x00\x01")

    def test_empty_data_writes_an_empty_file(self):
        target = os.path.join(self.dir, "empty.txt")
        probe = self.save("", "", b"")
        probe.save_as("Save File", target)
        self.assertEqual(probe.reply(), ("ok", True))
        self.assertEqual(os.path.getsize(target), 0)

    def test_cancel_answers_false_and_writes_nothing(self):
        probe = self.save("nothing.txt", "txt", b"data")
        probe.window("Save File")
        probe.key("Escape")
        self.assertEqual(probe.reply(), ("ok", False))
        self.assertEqual(os.listdir(self.dir), [])

    def test_existing_file_needs_confirmation(self):
        target = os.path.join(self.dir, "old.txt")
        with open(target, "wb") as f:
            f.write(b"previous content that is longer")
        os.chmod(target, 0o640)
        probe = self.save("old.txt", "txt", b"new")
        probe.save_as("Save File", target)
        # GTK asks before it lets the user pick an existing file; nothing is written yet.
        time.sleep(0.5)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"previous content that is longer")
        probe.key("alt+r")  # "_Replace"
        self.assertEqual(probe.reply(), ("ok", True))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"new")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)

    def test_bad_base64_shows_no_dialog(self):
        for data, text in [("QUJD\nRA==", "Invalid symbol 10, offset 4."),
                           ("QUJD-A==", "Invalid symbol 45, offset 4."),
                           ("QUJDRA", "Invalid padding")]:
            with self.subTest(data=data):
                probe = self.run_probe("save_file", {"defaultName": "x", "extension": "", "dataBase64": data})
                self.assertEqual(probe.reply(), ("error", text))
                probe.no_window("Save File", seconds=0.3)

    def test_missing_argument_names_it(self):
        probe = self.run_probe("save_file", {"defaultName": "x", "extension": "txt"})
        self.assertEqual(probe.reply(), ("error", "invalid args `dataBase64` for command `save_file`: "
                                                  "command save_file missing required key dataBase64"))

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small tmpfs needs root")
    def test_full_disk_leaves_existing_target_intact(self):
        mount_point = os.path.join(self.dir, "small")
        os.mkdir(mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount_point],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a small tmpfs here: " + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", mount_point])
        target = os.path.join(mount_point, "keep.txt")
        with open(target, "wb") as f:
            f.write(b"precious")
        probe = self.save("keep.txt", "txt", os.urandom(1 << 20))
        probe.save_as("Save File", target)
        time.sleep(0.5)
        probe.key("alt+r")
        self.assertEqual(probe.reply(), ("error", "No space left on device (os error 28)"))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"precious")
        self.assertEqual(os.listdir(mount_point), ["keep.txt"])


class PrintPageTest(DialogCase):
    def test_cancelled_print_answers_null(self):
        probe = self.run_probe("print_page", {})
        probe.line("shown print")
        probe.window("Print")
        probe.key("Escape")
        self.assertEqual(probe.reply(), ("ok", None))


def main():
    global PROBE, DISPLAY
    PROBE = os.path.abspath(sys.argv.pop(1))
    DISPLAY, processes = start_display()
    try:
        unittest.main(verbosity=2)
    finally:
        for process in processes:
            process.terminate()
            process.wait()


if __name__ == "__main__":
    main()
