"""The release tool against the real minisign: what it publishes verifies with minisign and
with the shell's own feed reader, verifier and installer (release_feed_check); each refusal
prints one line and leaves the output directory as it was.

CTest passes ZARN_RELEASE_TOOL, ZARN_RELEASE_CHECK, ZARN_TEST_KEY_DIR and ZARN_PACKAGE_VERSION."""

import base64
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ["ZARN_RELEASE_TOOL"]
CHECK = os.environ["ZARN_RELEASE_CHECK"]
KEY_DIR = os.environ["ZARN_TEST_KEY_DIR"]
SECRET = os.path.join(KEY_DIR, "zarn-test.key")
PUBLIC = os.path.join(KEY_DIR, "zarn-test.pub")
CURRENT = os.environ.get("ZARN_PACKAGE_VERSION", "0.2.6")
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


def base64_of(path):
    """The Base64 text of a file, as the build setting and the feed carry a key or a signature."""
    with open(path, "rb") as handle:
        return base64.b64encode(handle.read()).decode()


class ReleaseTool(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zarn-release-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.out = os.path.join(self.work, "published")
        self.appimage = self.make_appimage("0.3.0")

    def make_appimage(self, version):
        path = os.path.join(self.work, f"Zarn-{version}-x86_64.AppImage")
        with open(path, "wb") as handle:
            handle.write(b"\x7fELF" + os.urandom(200_000) + version.encode())
        os.chmod(path, 0o755)
        return path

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
        self.assertEqual([name for name in os.listdir(self.work) if name.startswith(".release-")], [])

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

    def test_a_secret_key_of_another_public_key_is_refused(self):
        other = os.path.join(self.work, "other")
        subprocess.run(["minisign", "-G", "-W", "-p", other + ".pub", "-s", other + ".key"], check=True,
                       capture_output=True, timeout=20)
        for form in ("file", "base64"):
            with self.subTest(form=form):
                key = other + ".pub" if form == "file" else base64_of(other + ".pub")
                before = snapshot(self.out)
                self.assert_refused(self.run_tool("--public-key", key), before, "does not belong")
        self.released()
        before = snapshot(self.out)
        self.assert_refused(self.run_tool("--public-key", other + ".pub", appimage=self.make_appimage("0.4.0"),
                                          version="0.4.0"), before, "does not belong")

    def test_a_version_not_newer_than_the_published_one_is_refused(self):
        self.released()
        before = snapshot(self.out)
        for version in ("0.3.0", "0.2.9", "0.3.0-rc.1"):
            with self.subTest(version=version):
                self.assert_refused(self.run_tool(version=version), before, "not newer", "0.3.0")
        feed = self.released("--allow-same-or-older", version="0.2.9")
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
        self.released("--password-file", right, "--public-key", key + ".pub", secret=key + ".key")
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
        for kwargs, extra, words in cases:
            with self.subTest(words=words):
                kwargs.setdefault("version", "0.4.0")
                self.assert_refused(self.run_tool(*extra, **kwargs), before, words)
        with open(os.path.join(self.out, "latest.json"), "w") as handle:
            handle.write("<html>")
        broken = snapshot(self.out)
        self.assert_refused(self.run_tool(version="0.4.0"), broken, "cannot read the published feed")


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
