#!/usr/bin/env python3
"""Signs a release of the shell and writes the update feed that announces it.

    release.py --appimage A --version V --secret-key K --base-url U --out D
               [--notes TEXT] [--pub-date RFC3339] [--format appimage|tar.gz]
               [--password-file F] [--public-key P] [--allow-same-or-older]

D then holds what a static file host serves at U:

- the package: the AppImage A itself, or A in a gzip-compressed tar archive (A's name + ".tar.gz");
- its signature, the package's name + ".minisig": a prehashed minisign signature whose trusted
  comment names the version and the file;
- latest.json: "version", "notes", "pub_date" and "platforms" → "linux-x86_64-appimage" →
  {"url": U joined with the package's name, "signature": Base64 of the .minisig file}.

The package is verified against the public key of K (recreated with minisign -R) before the
feed is written, and against P when given (the key the shell was built with: a minisign .pub
file or its Base64 text, the value of ZARN_UPDATER_PUBKEY). The version must be
newer than the one D's latest.json offers, in the order the shell's updater uses, unless
--allow-same-or-older. Everything is written to a directory beside D and moved into D at the
end, so a failure leaves D as it was. The secret key's password comes from F's first line, or
from the terminal when K is encrypted and no F is given.
"""

import argparse
import base64
import datetime
import getpass
import gzip
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse

PLATFORM_KEY = "linux-x86_64-appimage"
FEED_NAME = "latest.json"

_NUMBER = r"(?:0|[1-9][0-9]*)"
_PRE_PART = r"(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)"
_BUILD_PART = r"[0-9A-Za-z-]+"
SEMVER = re.compile(rf"^({_NUMBER})\.({_NUMBER})\.({_NUMBER})"
                    rf"(?:-({_PRE_PART}(?:\.{_PRE_PART})*))?(?:\+({_BUILD_PART}(?:\.{_BUILD_PART})*))?$")
RFC3339 = re.compile(r"^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")


class ReleaseError(Exception):
    """A refusal: its text is the one line the tool prints."""


# --- versions -----------------------------------------------------------------------------------

def parse_version(text):
    """(major, minor, patch, pre-release identifiers, build identifiers), or None."""
    match = SEMVER.match(text)
    if not match:
        return None
    major, minor, patch, pre, build = match.groups()
    return (int(major), int(minor), int(patch), pre.split(".") if pre else [], build.split(".") if build else [])


def _compare_identifiers(a, b):
    """Dot-separated identifiers compared one by one: numeric ones by value and below
    alphanumeric ones; a shorter list that is a prefix of a longer one ranks lower."""
    for x, y in zip(a, b):
        if x == y:
            continue
        if x.isdigit() and y.isdigit():
            return -1 if int(x) < int(y) else 1
        if x.isdigit() != y.isdigit():
            return -1 if x.isdigit() else 1
        return -1 if x < y else 1
    return (len(a) > len(b)) - (len(a) < len(b))


def compare_versions(a, b):
    """-1, 0 or 1, in the order the shell's updater decides with: Semantic Versioning 2.0.0
    precedence, then the build parts (an absent one lowest), so 1.2.3+2 is newer than 1.2.3."""
    if a[:3] != b[:3]:
        return -1 if a[:3] < b[:3] else 1
    if a[3] != b[3]:
        if not a[3] or not b[3]:
            return 1 if not a[3] else -1
        return _compare_identifiers(a[3], b[3])
    if a[4] != b[4]:
        if not a[4] or not b[4]:
            return -1 if not a[4] else 1
        return _compare_identifiers(a[4], b[4])
    return 0


def published_version(out):
    """The version that D's latest.json offers, as text, or None without a feed."""
    path = os.path.join(out, FEED_NAME)
    try:
        with open(path, encoding="utf-8") as handle:
            feed = json.load(handle)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as error:
        raise ReleaseError(f"cannot read the published feed {path}: {_reason(error)}")
    text = feed.get("version", feed.get("name")) if isinstance(feed, dict) else None
    if not isinstance(text, str) or parse_version(text.lstrip("v")) is None:
        raise ReleaseError(f"the published feed {path} names no semantic version")
    return text.lstrip("v")


# --- minisign -----------------------------------------------------------------------------------

def _reason(error):
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


def read_bytes(path, what):
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except OSError as error:
        raise ReleaseError(f"cannot read the {what} {path}: {_reason(error)}")


def secret_key_is_encrypted(key_bytes, path):
    """Whether a minisign secret-key file needs a password. Its key data (158 bytes) starts
    with the signature algorithm "Ed", then the key-derivation algorithm, zero for none."""
    lines = key_bytes.decode("utf-8", "replace").splitlines()
    try:
        data = base64.b64decode(lines[1].strip(), validate=True)
    except (IndexError, ValueError):
        data = b""
    if len(data) != 158 or data[:2] != b"Ed":
        raise ReleaseError(f"{path} is not a minisign secret key")
    return data[2:4] != b"\0\0"


class Minisign:
    """The minisign command, fed the secret key's password on standard input."""

    def __init__(self, password):
        self.program = shutil.which("minisign")
        if self.program is None:
            raise ReleaseError("minisign was not found on PATH; install it (Debian: apt-get install minisign)")
        self.password = password

    def run(self, args, what, with_password=False):
        stdin = (self.password + "\n") if with_password and self.password is not None else ""
        done = subprocess.run([self.program, *args], input=stdin, capture_output=True, text=True)
        if done.returncode != 0:
            said = [line.strip() for line in (done.stderr + "\n" + done.stdout).splitlines()]
            said = [line for line in said if line and not line.startswith(("Password:", "Deriving a key"))]
            if any("Wrong password" in line for line in said):
                raise ReleaseError("wrong password for the secret key")
            raise ReleaseError(f"minisign could not {what}: {said[-1] if said else f'status {done.returncode}'}")
        return done.stdout

    def public_key_of(self, secret_key, out_file):
        self.run(["-R", "-s", secret_key, "-p", out_file], "recreate the public key", with_password=True)

    def sign(self, secret_key, package, signature, trusted_comment):
        self.run(["-S", "-s", secret_key, "-m", package, "-x", signature, "-t", trusted_comment],
                 "sign the package", with_password=True)

    def verify(self, public_key_file, package, signature):
        self.run(["-V", "-H", "-q", "-p", public_key_file, "-m", package, "-x", signature],
                 "verify the package")


def key_line(public_key_text):
    """The key line (second line) of a minisign public-key file's text."""
    lines = [line.strip() for line in public_key_text.splitlines() if line.strip()]
    return lines[1] if len(lines) >= 2 else None


def read_public_key(value):
    """The text of a minisign public-key file, from a path or from its Base64 text."""
    if os.path.exists(value):
        text = read_bytes(value, "public key").decode("utf-8", "replace")
    else:
        try:
            text = base64.b64decode(value, validate=True).decode("utf-8")
        except ValueError:
            raise ReleaseError(f"--public-key is neither a readable file nor a Base64 public key: {value}")
    line = key_line(text)
    try:
        data = base64.b64decode(line or "", validate=True)
    except ValueError:
        data = b""
    if len(data) != 42 or data[:2] != b"Ed":
        raise ReleaseError("--public-key is not a minisign public key")
    return text


def key_id(public_key_text):
    return base64.b64decode(key_line(public_key_text))[2:10][::-1].hex().upper()


# --- the package and the feed -------------------------------------------------------------------

def write_package(appimage_bytes, name, form, directory, mtime):
    """Writes the package into `directory`; returns its file name."""
    if form == "appimage":
        path = os.path.join(directory, name)
        with open(path, "wb") as handle:
            handle.write(appimage_bytes)
        os.chmod(path, 0o755)
        return name
    # The installer unpacks the first regular file named *.AppImage with its permission bits.
    entry = tarfile.TarInfo(name)
    entry.size = len(appimage_bytes)
    entry.mode = 0o755
    entry.mtime = mtime
    entry.uname = entry.gname = "root"
    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w", format=tarfile.PAX_FORMAT) as tar:
        tar.addfile(entry, io.BytesIO(appimage_bytes))
    package_name = name + ".tar.gz"
    with open(os.path.join(directory, package_name), "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=mtime) as packed:
            packed.write(archive.getvalue())
    return package_name


def package_url(base_url, package_name):
    return base_url.rstrip("/") + "/" + urllib.parse.quote(package_name)


def make_feed(version, notes, pub_date, url, signature_bytes):
    return {
        "version": version,
        "notes": notes,
        "pub_date": pub_date,
        "platforms": {PLATFORM_KEY: {"url": url, "signature": base64.b64encode(signature_bytes).decode("ascii")}},
    }


def write_feed(path, feed):
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(feed, handle, indent=2)
        handle.write("\n")


def check_pub_date(text):
    match = RFC3339.match(text)
    if match:
        try:
            datetime.datetime(*(int(part) for part in match.groups()[:6]))
            return text
        except ValueError:
            pass
    raise ReleaseError(f"--pub-date is not an RFC 3339 time such as 2026-12-01T08:30:00Z: {text}")


def check_base_url(text):
    parts = urllib.parse.urlsplit(text)
    if parts.scheme not in ("https", "http") or not parts.netloc or parts.query or parts.fragment:
        raise ReleaseError(f"--base-url must be an absolute http(s) URL without query: {text}")
    return text


# --- the release ----------------------------------------------------------------------------------

def staging_directory(out):
    """A new directory on D's file system: inside D when it exists, else beside it."""
    parent = out if os.path.isdir(out) else os.path.dirname(out)
    try:
        return tempfile.mkdtemp(prefix=".release-", dir=parent)
    except OSError as error:
        raise ReleaseError(f"cannot write in {parent}: {_reason(error)}")


def move_into(staging, out, names):
    """Moves the staged files into D, the feed last, so that a host never serves a feed
    whose package is not there yet."""
    if not os.path.isdir(out):
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(staging, 0o777 & ~umask)  # mkdtemp made it private; D is for publishing
        os.rename(staging, out)
        return
    for name in names:
        os.replace(os.path.join(staging, name), os.path.join(out, name))
    shutil.rmtree(staging)


def release(args):
    version = args.version
    parsed = parse_version(version)
    if parsed is None:
        raise ReleaseError(f"--version is not a semantic version such as 1.2.3: {version}")
    base_url = check_base_url(args.base_url)
    pub_date = check_pub_date(args.pub_date) if args.pub_date else \
        datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    out = os.path.abspath(args.out)
    name = os.path.basename(args.appimage)
    if not name.endswith(".AppImage"):
        raise ReleaseError(f"the AppImage's file name must end in .AppImage: {name}")

    published = published_version(out)
    if published is not None and not args.allow_same_or_older and \
            compare_versions(parsed, parse_version(published)) <= 0:
        raise ReleaseError(f"version {version} is not newer than the published {published} "
                           f"(--allow-same-or-older to publish it anyway)")

    appimage_bytes = read_bytes(args.appimage, "AppImage")
    key_bytes = read_bytes(args.secret_key, "secret key")
    expected_key = read_public_key(args.public_key) if args.public_key else None
    password = None
    if args.password_file:
        lines = read_bytes(args.password_file, "password file").decode("utf-8", "replace").splitlines()
        password = lines[0] if lines else ""
    elif secret_key_is_encrypted(key_bytes, args.secret_key):
        if not sys.stdin.isatty():
            raise ReleaseError("the secret key is encrypted: give --password-file or run on a terminal")
        password = getpass.getpass(f"Password for {args.secret_key}: ")
    minisign = Minisign(password)

    staging = staging_directory(out)
    try:
        derived = os.path.join(staging, "derived.pub")
        minisign.public_key_of(args.secret_key, derived)
        with open(derived, encoding="utf-8") as handle:
            derived_key = handle.read()
        os.remove(derived)
        if expected_key is not None and key_line(expected_key) != key_line(derived_key):
            raise ReleaseError(f"the secret key (key id {key_id(derived_key)}) does not belong to the given public "
                               f"key (key id {key_id(expected_key)})")

        mtime = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
        package_name = write_package(appimage_bytes, name, args.format, staging, mtime)
        package = os.path.join(staging, package_name)
        signature = package + ".minisig"
        minisign.sign(args.secret_key, package, signature,
                      f"timestamp:{mtime}\tfile:{package_name}\tversion:{version}\thashed")

        # The feed is written only for a package that verifies with the key of K.
        check_key = os.path.join(tempfile.mkdtemp(prefix="zarn-release-key-"), "check.pub")
        try:
            with open(check_key, "w", encoding="utf-8") as handle:
                handle.write(expected_key if expected_key is not None else derived_key)
            minisign.verify(check_key, package, signature)
        finally:
            shutil.rmtree(os.path.dirname(check_key), ignore_errors=True)

        with open(signature, "rb") as handle:
            feed = make_feed(version, args.notes, pub_date, package_url(base_url, package_name), handle.read())
        write_feed(os.path.join(staging, FEED_NAME), feed)
        move_into(staging, out, [package_name, package_name + ".minisig", FEED_NAME])
    except OSError as error:
        shutil.rmtree(staging, ignore_errors=True)
        raise ReleaseError(f"cannot write the release: {_reason(error)}")
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    return os.path.join(out, package_name), feed


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--appimage", required=True, help="the AppImage to release")
    parser.add_argument("--version", required=True, help="its version, a semantic version")
    parser.add_argument("--secret-key", required=True, help="the minisign secret key that signs it")
    parser.add_argument("--base-url", required=True, help="the URL at which D will be served")
    parser.add_argument("--out", required=True, help="the directory to publish (D)")
    parser.add_argument("--notes", help="release notes")
    parser.add_argument("--pub-date", help="publication time, RFC 3339 (default: now)")
    parser.add_argument("--format", choices=("appimage", "tar.gz"), default="appimage", help="the package's form")
    parser.add_argument("--password-file", help="a file whose first line is the secret key's password")
    parser.add_argument("--public-key", help="the public key the shell trusts (.pub file or its Base64 text)")
    parser.add_argument("--allow-same-or-older", action="store_true",
                        help="publish even when D already offers this or a newer version")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    try:
        package, feed = release(args)
    except ReleaseError as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    print(f"released {feed['version']}: {package} ({feed['platforms'][PLATFORM_KEY]['url']})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
