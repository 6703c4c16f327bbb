"""The demo update tooling: make_update.py writes a feed and a package that the demo service
serves under /downloads/desktop/, signed so that minisign verifies it with the key the demo
shell trusts; once the package has run (its marker file), the feed answers 204.

usage: demo_update_test.py <build directory>"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.error
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "release"))
from appimage_builder import build_appimage  # noqa: E402


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="zarn-demo-update-")
    server = None
    try:
        out = os.path.join(work, "update")
        port = free_port()
        subprocess.run([sys.executable, os.path.join(ROOT, "tools/demo/make_update.py"), "--build", build,
                        "--out", out, "--port", str(port), "--version", "0.9.1"], check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        installed = os.path.join(out, "Zarn-demo.AppImage")
        assert os.access(installed, os.X_OK), "the installed AppImage is not executable"
        assert os.path.join(build, "src", "zarn_desktop_demo") in open(installed).read()

        server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools/demo/server.py"), "--port", str(port),
                                   "--updates", out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert "demo service on" in server.stdout.readline()
        base = f"http://127.0.0.1:{port}"

        status, body = get(base + "/downloads/desktop/latest.json")
        assert status == 200, status
        feed = json.loads(body)
        assert feed["version"] == "0.9.1", feed
        entry = feed["platforms"]["linux-x86_64-appimage"]
        name = "Zarn-demo-0.9.1.AppImage"
        assert entry["url"] == f"http://localhost:{port}/downloads/desktop/{name}", entry

        status, package = get(base + "/downloads/desktop/" + name)
        assert status == 200 and package.startswith(b"#!/bin/sh\n"), (status, package[:40])
        # The signature verifies with the demo shell's public key, by the minisign tool itself.
        copy, signature = os.path.join(work, name), os.path.join(work, name + ".minisig")
        with open(copy, "wb") as handle:
            handle.write(package)
        with open(signature, "wb") as handle:
            handle.write(base64.b64decode(entry["signature"], validate=True))
        verified = subprocess.run(["minisign", "-V", "-p", os.path.join(build, "test-keys", "zarn-test.pub"),
                                   "-m", copy, "-x", signature], capture_output=True, text=True, timeout=20)
        assert verified.returncode == 0, verified.stderr
        # A changed byte does not verify: the check above can fail.
        with open(copy, "ab") as handle:
            handle.write(b"#")
        tampered = subprocess.run(["minisign", "-V", "-p", os.path.join(build, "test-keys", "zarn-test.pub"),
                                   "-m", copy, "-x", signature], capture_output=True, text=True, timeout=20)
        assert tampered.returncode != 0, "a tampered package verified"

        for path in ("/downloads/desktop/missing.AppImage", "/downloads/desktop/../latest.json",
                     "/downloads/desktop/"):
            assert get(base + path)[0] == 404, path
        assert get(base + "/dashboard")[0] == 200

        # The package notes its installation; from then on the feed offers nothing.
        marker = os.path.join(out, "installed")
        assert f"echo 0.9.1 > '{marker}'" in package.decode()
        with open(marker, "w") as handle:
            handle.write("0.9.1\n")
        assert get(base + "/downloads/desktop/latest.json") == (204, b"")

        # The archive form: the feed names the .tar.gz, whose one entry is the package script.
        archived = os.path.join(work, "archived")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools/demo/make_update.py"), "--build", build,
                        "--out", archived, "--port", str(port), "--version", "0.9.2", "--format", "tar.gz"],
                       check=True, timeout=60, stdout=subprocess.DEVNULL)
        with open(os.path.join(archived, "latest.json")) as handle:
            entry = json.load(handle)["platforms"]["linux-x86_64-appimage"]
        name = "Zarn-demo-0.9.2.AppImage.tar.gz"
        assert entry["url"] == f"http://localhost:{port}/downloads/desktop/{name}", entry
        with tarfile.open(os.path.join(archived, name)) as tar:
            members = tar.getmembers()
            assert [m.name for m in members] == ["Zarn-demo-0.9.2.AppImage"] and members[0].mode == 0o755, members
            assert tar.extractfile(members[0]).read().startswith(b"#!/bin/sh\n")
        verified = subprocess.run(["minisign", "-V", "-H", "-p", os.path.join(build, "test-keys", "zarn-test.pub"),
                                   "-m", os.path.join(archived, name)], capture_output=True, text=True, timeout=20)
        assert verified.returncode == 0, verified.stderr
        # Given images (small ones made from this build's runtime: the release tool takes only
        # images that describe their release), the installed file and the offered package are
        # those very bytes, and the package verifies.
        images = {}
        runtime = os.path.join(build, "runtime", "zarn_appimage_runtime")
        for role, version in (("installed", "0.2.6"), ("update", "0.9.3")):
            images[role] = build_appimage(runtime, os.path.join(work, f"{role}.AppImage"), version,
                                          os.path.join(build, "test-keys", "zarn-test.pub"), work=work)
        given = os.path.join(work, "given")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools/demo/make_update.py"), "--build", build,
                        "--out", given, "--port", str(port), "--version", "0.9.3",
                        "--installed-appimage", images["installed"], "--update-appimage", images["update"]],
                       check=True, timeout=60, stdout=subprocess.DEVNULL)
        name = "Zarn-demo-0.9.3.AppImage"
        for copy, original in ((os.path.join(given, "Zarn-demo.AppImage"), images["installed"]),
                               (os.path.join(given, name), images["update"])):
            with open(copy, "rb") as made, open(original, "rb") as source:
                assert made.read() == source.read(), copy
            assert os.access(copy, os.X_OK), copy
        verified = subprocess.run(["minisign", "-V", "-H", "-p", os.path.join(build, "test-keys", "zarn-test.pub"),
                                   "-m", os.path.join(given, name)], capture_output=True, text=True, timeout=20)
        assert verified.returncode == 0, verified.stderr
        print("demo update: ok")
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


main()
