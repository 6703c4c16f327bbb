"""The release tool against the real minisign: what it publishes verifies with minisign and
with the shell's own feed reader, verifier and installer (release_feed_check); each refusal
prints one line and leaves the output directory as it was.

The AppImages are real type-2 images made here from this tree's runtime (ZARN_APPIMAGE_RUNTIME)
and a small AppDir with the release description the build writes (usr/share/zarn/release.json).

CTest passes ZARN_RELEASE_TOOL, ZARN_RELEASE_CHECK, ZARN_TEST_KEY_DIR, ZARN_PACKAGE_VERSION and
ZARN_APPIMAGE_RUNTIME."""

import base64
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from appimage_builder import base64_of, build_appimage  # noqa: E402

TOOL = os.environ["ZARN_RELEASE_TOOL"]
CHECK = os.environ["ZARN_RELEASE_CHECK"]
KEY_DIR = os.environ["ZARN_TEST_KEY_DIR"]
SECRET = os.path.join(KEY_DIR, "zarn-test.key")
PUBLIC = os.path.join(KEY_DIR, "zarn-test.pub")
CURRENT = os.environ.get("ZARN_PACKAGE_VERSION", "0.2.6")
RUNTIME = os.environ["ZARN_APPIMAGE_RUNTIME"]
BASE_URL = "https://updates.zarn.example/downloads/desktop"

spec = importlib.util.spec_from_file_location("release", TOOL)
release = importlib.util.module_from_spec(spec)
spec.loader.exec_module(release)


def snapshot(directory):
    """Every file under `directory` with its bytes; None when it does not exist."""
    if not os.path.exists(directory):
        return None
    found = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), directory)] = "dir"
        for name in files:
            with open(os.path.join(root, name), "rb") as handle:
                found[os.path.relpath(os.path.join(root, name), directory)] = handle.read()
    return found


FAKE_MINISIGN = """#!{python}
# minisign as the tests need it: the real one, except that with ZARN_FAKE_SIGN=corrupt the
# signature it writes is changed afterwards, and with ZARN_FAKE_SIGN=hang signing never ends
# (after it has said so in ZARN_FAKE_SIGN_MARK).
import os, subprocess, sys, time
args = sys.argv[1:]
mode = os.environ.get("ZARN_FAKE_SIGN", "")
if "-S" in args and mode == "hang":
    open(os.environ["ZARN_FAKE_SIGN_MARK"], "w").close()
    time.sleep(120)
done = subprocess.run([{real!r}, *args])
if done.returncode == 0 and "-S" in args and mode == "corrupt":
    path = args[args.index("-x") + 1]
    with open(path) as handle:
        text = handle.read()
    with open(path, "w") as handle:
        handle.write(text.replace("version:", "version:9", 1))
sys.exit(done.returncode)
"""


class ReleaseTool(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zarn-release-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.out = os.path.join(self.work, "published")
        self.appimage = self.make_appimage("0.3.0")

    def make_appimage(self, version, name=None, **kwargs):
        path = os.path.join(self.work, name or f"Zarn-{version}-x86_64.AppImage")
        kwargs.setdefault("pubkey", PUBLIC)
        return build_appimage(RUNTIME, path, version, work=self.work, **kwargs)

    def fake_minisign_env(self, mode):
        """PATH with the fake minisign first, in `mode`."""
        directory = os.path.join(self.work, "fake-bin")
        os.makedirs(directory, exist_ok=True)
        program = os.path.join(directory, "minisign")
        with open(program, "w") as handle:
            handle.write(FAKE_MINISIGN.format(python=sys.executable, real=shutil.which("minisign")))
        os.chmod(program, 0o755)
        return dict(os.environ, PATH=directory + os.pathsep + os.environ["PATH"], ZARN_FAKE_SIGN=mode,
                    ZARN_FAKE_SIGN_MARK=os.path.join(self.work, "signing"))

    def leftovers(self):
        """Working directories of runs beside D."""
        return [name for name in os.listdir(self.work) if name.startswith(".published.release-")]

    def run_tool(self, *extra, appimage=None, version="0.3.0", secret=SECRET, env=None):
        args = [sys.executable, TOOL, "--appimage", appimage or self.appimage, "--version", version,
                "--secret-key", secret, "--base-url", BASE_URL, "--out", self.out, *extra]
        return subprocess.run(args, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL,
                              env=env)

    def released(self, *extra, **kwargs):
        done = self.run_tool(*extra, **kwargs)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.out, "latest.json")) as handle:
            return json.load(handle)

    def assert_refused(self, done, before, *words):
        self.assertNotEqual(done.returncode, 0, done.stdout)
        lines = done.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertTrue(lines[0].startswith("release: "), lines[0])
        for word in words:
            self.assertIn(word, lines[0])
        self.assertEqual(snapshot(self.out), before, "the output directory changed")
        self.assertEqual(self.leftovers(), [])

    def minisign_verifies(self, package, public_key=PUBLIC):
        done = subprocess.run(["minisign", "-V", "-H", "-p", public_key, "-m", package, "-x", package + ".minisig"],
                              capture_output=True, text=True, timeout=20)
        return done.returncode == 0, done.stdout + done.stderr

    # --- what it publishes ----------------------------------------------------------------------

    def test_both_forms_verify_with_minisign_and_with_the_shell(self):
        for form, name in [("appimage", "Zarn-0.3.0-x86_64.AppImage"),
                           ("tar.gz", "Zarn-0.3.0-x86_64.AppImage.tar.gz")]:
            with self.subTest(form=form):
                shutil.rmtree(self.out, ignore_errors=True)
                feed = self.released("--format", form, "--notes", "Fixes.", "--pub-date", "2026-12-01T08:30:00Z")
                self.assertEqual(sorted(os.listdir(self.out)), sorted([name, name + ".minisig", "latest.json"]))
                self.assertEqual(feed, {
                    "version": "0.3.0", "notes": "Fixes.", "pub_date": "2026-12-01T08:30:00Z",
                    "platforms": {"linux-x86_64-appimage": {
                        "url": f"{BASE_URL}/{name}",
                        "signature": base64_of(os.path.join(self.out, name + ".minisig"))}}})
                package = os.path.join(self.out, name)
                ok, said = self.minisign_verifies(package)
                self.assertTrue(ok, said)
                self.assertIn("version:0.3.0", said)
                self.assertIn(f"file:{name}", said)
                check = subprocess.run([CHECK, self.out, base64_of(PUBLIC), CURRENT, self.appimage],
                                       capture_output=True, text=True, timeout=60)
                self.assertEqual(check.returncode, 0, check.stderr)
                self.assertEqual(check.stdout.strip(), f"ok 0.3.0 {name}")

    def test_the_shell_refuses_a_tampered_package(self):
        # The checker can fail: one changed byte in the published package.
        self.released()
        package = os.path.join(self.out, "Zarn-0.3.0-x86_64.AppImage")
        with open(package, "r+b") as handle:
            handle.seek(100)
            handle.write(b"\x00" if handle.read(1) != b"\x00" else b"\x01")
        check = subprocess.run([CHECK, self.out, base64_of(PUBLIC), CURRENT, self.appimage],
                               capture_output=True, text=True, timeout=60)
        self.assertNotEqual(check.returncode, 0)
        self.assertIn("The signature verification failed", check.stderr)

    def test_a_newer_release_replaces_the_published_one(self):
        self.released("--public-key", base64_of(PUBLIC))
        newer = self.make_appimage("0.3.1")
        feed = self.released(appimage=newer, version="0.3.1")
        self.assertEqual(feed["version"], "0.3.1")
        self.assertTrue(self.minisign_verifies(os.path.join(self.out, "Zarn-0.3.1-x86_64.AppImage"))[0])

    # --- refusals -------------------------------------------------------------------------------

    def test_keys_must_be_the_one_the_image_trusts(self):
        other = os.path.join(self.work, "other")
        subprocess.run(["minisign", "-G", "-W", "-p", other + ".pub", "-s", other + ".key"], check=True,
                       capture_output=True, timeout=20)
        for out_exists, version in ((False, "0.3.0"), (True, "0.4.0")):
            if out_exists:
                self.released()
            trusts_other = self.make_appimage(version, name=f"trusts-other-{version}.AppImage", pubkey=other + ".pub")
            trusts_ours = self.make_appimage(version)
            cases = [
                # The image trusts another key than the one that would sign it: no shell would
                # install the release. With --public-key or without it.
                ("image trusts another key", trusts_other, [], "does not belong to the key the AppImage trusts"),
                ("and --public-key agrees with the image", trusts_other, ["--public-key", other + ".pub"],
                 "does not belong to the given public key"),
                ("--public-key is not the image's", trusts_ours, ["--public-key", other + ".pub"],
                 "is not the key the AppImage trusts"),
                ("--public-key as Base64, not the image's", trusts_ours,
                 ["--public-key", base64_of(other + ".pub")], "is not the key the AppImage trusts"),
            ]
            for name, image, extra, words in cases:
                with self.subTest(name=name, out_exists=out_exists):
                    before = snapshot(self.out)
                    self.assert_refused(self.run_tool(*extra, appimage=image, version=version), before, words)
        # The image's own key, given as a cross-check, signs.
        feed = self.released("--public-key", base64_of(PUBLIC), appimage=trusts_ours, version="0.4.0")
        self.assertEqual(feed["version"], "0.4.0")

    def test_the_version_comes_from_the_image(self):
        old = self.make_appimage("0.2.6", name="old-0.2.6.AppImage")
        for out_exists in (False, True):
            if out_exists:
                self.released()
            with self.subTest(out_exists=out_exists):
                # An old image published as a newer version: every old shell would install the
                # same bytes and be offered them again at every start.
                before = snapshot(self.out)
                self.assert_refused(self.run_tool(appimage=old, version="0.3.1"), before,
                                    "the AppImage is version 0.2.6, not --version 0.3.1")
                self.assert_refused(self.run_tool(version="0.3.0+1"), before,
                                    "the AppImage is version 0.3.0, not --version 0.3.0+1")
        # Without --version, the image's own.
        shutil.rmtree(self.out)
        done = subprocess.run([sys.executable, TOOL, "--appimage", self.make_appimage("0.4.0-rc.1"),
                               "--secret-key", SECRET, "--base-url", BASE_URL, "--out", self.out],
                              capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.out, "latest.json")) as handle:
            self.assertEqual(json.load(handle)["version"], "0.4.0-rc.1")
        ok, said = self.minisign_verifies(os.path.join(self.out, "Zarn-0.4.0-rc.1-x86_64.AppImage"))
        self.assertTrue(ok, said)
        self.assertIn("version:0.4.0-rc.1", said)

    def test_only_type2_appimages_made_by_the_build_are_released(self):
        self.released()
        before = snapshot(self.out)
        marker = os.path.join(self.work, "the script ran")
        script = os.path.join(self.work, "fake-0.3.1.AppImage")
        with open(script, "w") as handle:
            handle.write(f"#!/bin/sh\ntouch '{marker}'\n")
        os.chmod(script, 0o755)
        no_magic = self.make_appimage("0.3.1", name="no-magic-0.3.1.AppImage", magic=False)
        undescribed = self.make_appimage("0.3.1", name="undescribed-0.3.1.AppImage", description=False)
        truncated = os.path.join(self.work, "truncated-0.3.1.AppImage")
        with open(self.make_appimage("0.3.1"), "rb") as source, open(truncated, "wb") as out:
            out.write(source.read(60_000))
        os.chmod(truncated, 0o755)
        cases = [
            (script, "is not a type-2 AppImage"),
            (no_magic, "is not a type-2 AppImage"),
            (undescribed, "holds no usr/share/zarn/release.json"),
            (truncated, "could not unpack its release description"),
        ]
        for image, words in cases:
            with self.subTest(image=os.path.basename(image)):
                self.assert_refused(self.run_tool(appimage=image, version="0.3.1"), before, words)
        self.assertFalse(os.path.exists(marker), "the tool ran a file that is not an AppImage")

    def test_a_signature_that_does_not_verify_is_refused(self):
        # minisign's signature is changed after it is made: the tool's own check must catch it.
        for out_exists in (False, True):
            with self.subTest(out_exists=out_exists):
                if out_exists:
                    self.released()
                before = snapshot(self.out)
                version = "0.3.1" if out_exists else "0.3.0"
                image = self.make_appimage(version)
                self.assert_refused(self.run_tool(appimage=image, version=version, env=self.fake_minisign_env("corrupt")),
                                    before, "minisign could not verify the package")

    def test_a_killed_run_leaves_nothing_inside_the_output_directory(self):
        for out_exists, how in ((False, signal.SIGKILL), (True, signal.SIGKILL), (True, signal.SIGTERM)):
            with self.subTest(out_exists=out_exists, signal=how):
                if out_exists and not os.path.exists(self.out):
                    self.released()
                before = snapshot(self.out)
                mark = os.path.join(self.work, "signing")
                if os.path.exists(mark):
                    os.remove(mark)
                image = self.make_appimage("0.9.0")
                args = [sys.executable, TOOL, "--appimage", image, "--secret-key", SECRET, "--base-url",
                        BASE_URL, "--out", self.out]
                tool = subprocess.Popen(args, env=self.fake_minisign_env("hang"), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
                try:
                    deadline = time.monotonic() + 60
                    while not os.path.exists(mark) and tool.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.05)
                    if not os.path.exists(mark):
                        self.fail(f"the run never reached signing: {tool.communicate(timeout=10)}")
                    tool.send_signal(how)
                    tool.wait(timeout=20)
                finally:
                    try:
                        os.killpg(tool.pid, signal.SIGKILL)  # the fake minisign, still asleep
                    except ProcessLookupError:
                        pass
                    tool.communicate()
                self.assertEqual(snapshot(self.out), before, "a killed run changed the output directory")
                if how == signal.SIGTERM:
                    self.assertEqual(self.leftovers(), [], "SIGTERM left the working directory")
                # The next run removes what the killed one left beside D, and publishes.
                feed = self.released(appimage=image, version="0.9.0")
                self.assertEqual(feed["version"], "0.9.0")
                self.assertEqual(self.leftovers(), [])
                shutil.rmtree(self.out)

    def test_rollout_and_halt_restage_without_signing(self):
        feed = self.released("--rollout", "10")
        self.assertEqual(feed["rollout_percent"], 10)
        package = os.path.join(self.out, "Zarn-0.3.0-x86_64.AppImage")
        published = snapshot(self.out)
        for args, percent in [(["--rollout", "50"], 50), (["--rollout", "12.5"], 12.5), (["--halt"], 0),
                              (["--rollout", "100"], 100)]:
            with self.subTest(args=args):
                # Neither the image nor the key: minisign is not even on PATH.
                done = subprocess.run([sys.executable, TOOL, *args, "--out", self.out], capture_output=True,
                                      text=True, timeout=60, stdin=subprocess.DEVNULL,
                                      env=dict(os.environ, PATH=os.path.join(self.work, "empty-bin")))
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(self.out, "latest.json")) as handle:
                    restaged = json.load(handle)
                self.assertEqual(restaged, dict(feed, rollout_percent=percent))
                now = snapshot(self.out)
                self.assertEqual({name: data for name, data in now.items() if name != "latest.json"},
                                 {name: data for name, data in published.items() if name != "latest.json"})
                self.assertEqual(self.leftovers(), [])
                self.assertTrue(self.minisign_verifies(package)[0])

        # The shell's own reader: at 0 nobody is offered the update, at 100 everybody; in between
        # the installation's bucket decides.
        def shell_reads(installation_id):
            return subprocess.run([CHECK, self.out, base64_of(PUBLIC), CURRENT, self.appimage, installation_id],
                                  capture_output=True, text=True, timeout=60)
        ids = [f"{n:032x}" for n in range(40)]
        for percent in (0, 50, 100):
            subprocess.run([sys.executable, TOOL, "--rollout", str(percent), "--out", self.out], check=True,
                           capture_output=True, timeout=60)
            answers = [shell_reads(installation_id) for installation_id in ids]
            offered = [done.returncode == 0 for done in answers]
            for done in answers:
                self.assertIn(done.returncode, (0, 3), done.stderr)
                if done.returncode == 3:
                    self.assertGreaterEqual(int(done.stdout.split()[-1]), percent, done.stdout)
            if percent == 0:
                self.assertFalse(any(offered))
            elif percent == 100:
                self.assertTrue(all(offered))
            else:
                self.assertTrue(any(offered) and not all(offered), offered)
        subprocess.run([sys.executable, TOOL, "--halt", "--out", self.out], check=True, capture_output=True, timeout=60)
        self.assertEqual(shell_reads(ids[0]).returncode, 3)

        # Refusals: one line each, the directory as it was.
        before = snapshot(self.out)
        for args, words in [(["--rollout", "101"], "--rollout must be a percentage"),
                            (["--rollout", "-1"], "--rollout must be a percentage"),
                            (["--rollout", "ten"], "--rollout must be a percentage"),
                            (["--halt", "--rollout", "5"], "--halt takes only --out"),
                            (["--halt", "--appimage", self.appimage], "--halt takes only --out")]:
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, TOOL, *args, "--out", self.out], capture_output=True,
                                      text=True, timeout=60, stdin=subprocess.DEVNULL)
                self.assert_refused(done, before, words)
        shutil.rmtree(self.out)
        done = subprocess.run([sys.executable, TOOL, "--halt", "--out", self.out], capture_output=True, text=True,
                              timeout=60)
        self.assert_refused(done, None, "has no latest.json to halt")

    def test_a_version_not_newer_than_the_published_one_is_refused(self):
        self.released()
        before = snapshot(self.out)
        for version in ("0.3.0", "0.2.9", "0.3.0-rc.1"):
            with self.subTest(version=version):
                image = self.make_appimage(version, name=f"again-{version}.AppImage")
                self.assert_refused(self.run_tool(appimage=image, version=version), before, "not newer", "0.3.0")
        feed = self.released("--allow-same-or-older", appimage=self.make_appimage("0.2.9"), version="0.2.9")
        self.assertEqual(feed["version"], "0.2.9")

    def test_missing_minisign_is_refused(self):
        self.released()
        before = snapshot(self.out)
        empty = os.path.join(self.work, "empty-bin")
        os.mkdir(empty)
        env = dict(os.environ, PATH=empty)
        self.assert_refused(self.run_tool(appimage=self.make_appimage("0.4.0"), version="0.4.0", env=env), before,
                            "minisign was not found")
        shutil.rmtree(self.out)
        self.assert_refused(self.run_tool(env=env), None, "minisign was not found")

    def test_a_wrong_password_is_refused_and_the_right_one_signs(self):
        key = os.path.join(self.work, "locked")
        subprocess.run(["minisign", "-G", "-p", key + ".pub", "-s", key + ".key"], input="correct horse\ncorrect horse\n",
                       check=True, capture_output=True, text=True, timeout=60)
        wrong, right = os.path.join(self.work, "wrong.txt"), os.path.join(self.work, "right.txt")
        with open(wrong, "w") as handle:
            handle.write("battery staple\n")
        with open(right, "w") as handle:
            handle.write("correct horse\n")
        for out_exists in (False, True):
            with self.subTest(out_exists=out_exists):
                if out_exists:
                    os.makedirs(self.out, exist_ok=True)
                before = snapshot(self.out)
                self.assert_refused(self.run_tool("--password-file", wrong, secret=key + ".key"), before,
                                    "wrong password")
        # No password at all, and no terminal to ask on.
        self.assert_refused(self.run_tool(secret=key + ".key"), snapshot(self.out), "--password-file")
        trusts_locked = self.make_appimage("0.3.0", pubkey=key + ".pub")
        self.released("--password-file", right, "--public-key", key + ".pub", secret=key + ".key",
                      appimage=trusts_locked)
        ok, said = self.minisign_verifies(os.path.join(self.out, "Zarn-0.3.0-x86_64.AppImage"), key + ".pub")
        self.assertTrue(ok, said)

    def test_unreadable_inputs_and_bad_arguments_are_refused(self):
        self.released()
        before = snapshot(self.out)
        missing = os.path.join(self.work, "missing")
        cases = [
            (dict(appimage=missing + ".AppImage"), [], "cannot read the AppImage"),
            (dict(secret=missing), [], "cannot read the secret key"),
            (dict(), ["--password-file", missing], "cannot read the password file"),
            (dict(secret=PUBLIC), [], "not a minisign secret key"),
            (dict(version="0.4"), [], "not a semantic version"),
            (dict(), ["--pub-date", "2026-13-01T00:00:00Z"], "RFC 3339"),
            (dict(), ["--base-url", "updates.zarn.example/d"], "--base-url"),
            (dict(), ["--public-key", missing], "--public-key"),
        ]
        newer = self.make_appimage("0.4.0")
        for kwargs, extra, words in cases:
            with self.subTest(words=words):
                kwargs.setdefault("version", "0.4.0")
                kwargs.setdefault("appimage", newer)
                self.assert_refused(self.run_tool(*extra, **kwargs), before, words)
        with open(os.path.join(self.out, "latest.json"), "w") as handle:
            handle.write("<html>")
        broken = snapshot(self.out)
        self.assert_refused(self.run_tool(appimage=newer, version="0.4.0"), broken, "cannot read the published feed")


class VersionOrder(unittest.TestCase):
    def test_order_follows_the_shells_updater(self):
        # Each version is newer than the one before it.
        ordered = ["0.2.6", "0.3.0-alpha", "0.3.0-alpha.1", "0.3.0-alpha.beta", "0.3.0-beta.2", "0.3.0-beta.11",
                   "0.3.0-rc.1", "0.3.0", "0.3.0+1", "0.3.0+2", "0.3.0+a", "0.3.1", "0.10.0", "1.0.0"]
        parsed = [release.parse_version(text) for text in ordered]
        self.assertNotIn(None, parsed)
        for i, older in enumerate(parsed):
            for j, newer in enumerate(parsed):
                expected = (i > j) - (i < j)
                self.assertEqual(release.compare_versions(older, newer), expected, (ordered[i], ordered[j]))

    def test_only_semantic_versions_parse(self):
        for text in ["", "0.3", "v0.3.0", "00.3.0", "0.3.0-", "0.3.0-01", "0.3.0+", "0.3.0 ", "1.2.3.4"]:
            self.assertIsNone(release.parse_version(text), text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
