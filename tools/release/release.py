#!/usr/bin/env python3
"""Signs a release of the shell and writes the update feed that announces it.

    release.py --appimage A [--version V] --secret-key K --base-url U --out D
               [--notes TEXT] [--pub-date RFC3339] [--format appimage|tar.gz]
               [--password-file F] [--public-key P] [--allow-same-or-older] [--rollout N]
    release.py --rollout N --out D      widen or narrow D's published release to N percent
    release.py --halt --out D           offer D's published release to nobody (0 percent)

D then holds what a static file host serves at U:

- the package: the AppImage A itself, or A in a gzip-compressed tar archive (A's name + ".tar.gz");
- its signature, the package's name + ".minisig": a prehashed minisign signature whose trusted
  comment names the version and the file;
- latest.json: "version", "notes", "pub_date" and "platforms" → "linux-x86_64-appimage" →
  {"url": U joined with the package's name, "signature": Base64 of the .minisig file}.

A must be a type-2 AppImage (the magic bytes "AI" 0x02 at offset 8) that describes its release
in usr/share/zarn/release.json, read with the image's own runtime (--appimage-extract): its
version must be V (V defaults to it), and the key it trusts must be the public half of K and P
(P, when given, is a minisign .pub file or its Base64 text, the value of ZARN_UPDATER_PUBKEY).
The package is signed, and the signature verified with that key before the feed is written. The
version must be newer than the one D's latest.json offers, in the order the shell's updater
uses, unless --allow-same-or-older. With --rollout N the feed carries "rollout_percent": N, and
only that share of installations is offered the update; --rollout and --halt alone rewrite D's
feed, same version and same signature, without the image or the key. Everything is written to a
directory beside D and moved into D at the end (the feed last), so a failure or a killed run
leaves D as it was; a killed run's directory is removed by the next run. The secret key's
password comes from F's first line, or from the terminal when K is encrypted and no F is given.
"""

import argparse
import base64
import contextlib
import datetime
import getpass
import gzip
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse

PLATFORM_KEY = "linux-x86_64-appimage"
FEED_NAME = "latest.json"
# Where the build writes the release description inside the image.
RELEASE_DESCRIPTION = "usr/share/zarn/release.json"
# A type-2 AppImage: an ELF file with "AI" 0x02 in its identification's padding.
APPIMAGE_MAGIC_OFFSET = 8
APPIMAGE_MAGIC = b"AI\x02"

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


def published_feed(out):
    """D's latest.json as a dict, or None without one."""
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
    return feed


def published_version(out):
    """The version that D's latest.json offers, as text, or None without a feed."""
    feed = published_feed(out)
    if feed is None:
        return None
    return feed.get("version", feed.get("name")).lstrip("v")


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


def read_public_key(value, what="--public-key"):
    """The text of a minisign public-key file, from a path or from its Base64 text."""
    if os.path.exists(value):
        text = read_bytes(value, "public key").decode("utf-8", "replace")
    else:
        try:
            text = base64.b64decode(value, validate=True).decode("utf-8")
        except ValueError:
            raise ReleaseError(f"{what} is neither a readable file nor a Base64 public key: {value}")
    line = key_line(text)
    try:
        data = base64.b64decode(line or "", validate=True)
    except ValueError:
        data = b""
    if len(data) != 42 or data[:2] != b"Ed":
        raise ReleaseError(f"{what} is not a minisign public key")
    return text


def key_id(public_key_text):
    return base64.b64decode(key_line(public_key_text))[2:10][::-1].hex().upper()


# --- the image ----------------------------------------------------------------------------------

def check_appimage_magic(path):
    """Refuses a file that is not a type-2 AppImage, before anything in it is run."""
    try:
        with open(path, "rb") as handle:
            head = handle.read(APPIMAGE_MAGIC_OFFSET + len(APPIMAGE_MAGIC))
    except OSError as error:
        raise ReleaseError(f"cannot read the AppImage {path}: {_reason(error)}")
    if head[:4] != b"\x7fELF" or head[APPIMAGE_MAGIC_OFFSET:] != APPIMAGE_MAGIC:
        raise ReleaseError(f"{path} is not a type-2 AppImage (no ELF header with the magic bytes AI\\x02 at offset 8)")


def read_release_description(path):
    """The image's usr/share/zarn/release.json, unpacked by the image's own runtime into a
    private directory outside D: {"version": ..., "updater_pubkey": ...}."""
    with tempfile.TemporaryDirectory(prefix="zarn-release-image-") as work:
        # A copy that may be run, whatever the original's mode; the runtime unpacks into the
        # current directory.
        runnable = os.path.join(work, "image.AppImage")
        try:
            shutil.copyfile(path, runnable)
            os.chmod(runnable, 0o700)
            done = subprocess.run([runnable, "--appimage-extract", RELEASE_DESCRIPTION], cwd=work,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120,
                                  env=dict(os.environ, APPIMAGE_EXTRACT_AND_RUN="0"))
        except (OSError, subprocess.TimeoutExpired) as error:
            raise ReleaseError(f"cannot run the AppImage's runtime to read its release description: {_reason(error)}")
        said = [line.strip() for line in done.stderr.splitlines() if line.strip()]
        if done.returncode != 0:
            raise ReleaseError(f"the AppImage's runtime could not unpack its release description: "
                               f"{said[-1] if said else f'status {done.returncode}'}")
        description = os.path.join(work, "squashfs-root", RELEASE_DESCRIPTION)
        try:
            with open(description, encoding="utf-8") as handle:
                read = json.load(handle)
        except FileNotFoundError:
            raise ReleaseError(f"{path} holds no {RELEASE_DESCRIPTION}: it was not made by this project's build")
        except (OSError, ValueError) as error:
            raise ReleaseError(f"cannot read {RELEASE_DESCRIPTION} of {path}: {_reason(error)}")
    if not isinstance(read, dict) or not isinstance(read.get("version"), str) or \
            parse_version(read["version"]) is None or not isinstance(read.get("updater_pubkey"), str):
        raise ReleaseError(f"{RELEASE_DESCRIPTION} of {path} does not name a version and an updater key")
    try:
        read["updater_pubkey_text"] = read_public_key(read["updater_pubkey"], "the updater key in the AppImage")
    except ReleaseError:
        raise ReleaseError(f"{RELEASE_DESCRIPTION} of {path} holds no minisign public key")
    return read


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


def make_feed(version, notes, pub_date, url, signature_bytes, rollout=None):
    feed = {
        "version": version,
        "notes": notes,
        "pub_date": pub_date,
        "platforms": {PLATFORM_KEY: {"url": url, "signature": base64.b64encode(signature_bytes).decode("ascii")}},
    }
    if rollout is not None:
        feed["rollout_percent"] = rollout
    return feed


def check_rollout(text):
    """--rollout's value: a whole or decimal number from 0 to 100, written back as given."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not 0 <= value <= 100 or not re.fullmatch(r"[0-9]+(\.[0-9]+)?", text):
        raise ReleaseError(f"--rollout must be a percentage from 0 to 100: {text}")
    return int(value) if value == int(value) else value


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

def staging_prefix(out):
    """The name a run's working directory beside D starts with: D's name and the run's id."""
    return f".{os.path.basename(out)}.release-"


def remove_stale_staging(out):
    """Removes what killed runs left beside D: working directories whose run has ended."""
    parent = os.path.dirname(out)
    prefix = staging_prefix(out)
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        match = re.fullmatch(re.escape(prefix) + r"([0-9]+)-[A-Za-z0-9_]+", name)
        if not match:
            continue
        pid = int(match.group(1))
        try:
            os.kill(pid, 0)
            continue  # that run is still going
        except ProcessLookupError:
            pass
        except PermissionError:
            continue
        shutil.rmtree(os.path.join(parent, name), ignore_errors=True)


def staging_directory(out):
    """A new directory beside D, on D's file system (the moves into D are renames), so that
    nothing of a run that is killed is ever inside D."""
    parent = os.path.dirname(out)
    remove_stale_staging(out)
    try:
        return tempfile.mkdtemp(prefix=f"{staging_prefix(out)}{os.getpid()}-", dir=parent)
    except OSError as error:
        raise ReleaseError(f"cannot write in {parent}: {_reason(error)}")


@contextlib.contextmanager
def working_directory(out, what):
    """A run's working directory beside D, removed when the run fails or is stopped; an OS
    error while writing `what` becomes one refusal line."""
    staging = staging_directory(out)
    try:
        yield staging
    except OSError as error:
        shutil.rmtree(staging, ignore_errors=True)
        raise ReleaseError(f"cannot write {what}: {_reason(error)}")
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise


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


def key_matches(a, b):
    return key_line(a) == key_line(b)


def release(args, description=None):
    """Publishes args.appimage. `description` stands in for the image's own release
    description ({"version", "updater_pubkey"}) for a package that is not an image of this
    build (the demo's script packages); the command line never gives one."""
    base_url = check_base_url(args.base_url)
    pub_date = check_pub_date(args.pub_date) if args.pub_date else \
        datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    rollout = check_rollout(args.rollout) if args.rollout is not None else None
    if args.version is not None and parse_version(args.version) is None:
        raise ReleaseError(f"--version is not a semantic version such as 1.2.3: {args.version}")
    out = os.path.abspath(args.out)
    name = os.path.basename(args.appimage)
    if not name.endswith(".AppImage"):
        raise ReleaseError(f"the AppImage's file name must end in .AppImage: {name}")

    # What the image says it is, from the image itself: a release of another version or for
    # another key would be installed by no shell, or by every shell again and again.
    if description is None:
        check_appimage_magic(args.appimage)
        description = read_release_description(args.appimage)
    else:
        description = dict(description,
                           updater_pubkey_text=read_public_key(description["updater_pubkey"], "the updater key"))
    version = args.version if args.version is not None else description["version"]
    parsed = parse_version(version)
    if compare_versions(parsed, parse_version(description["version"])) != 0:
        raise ReleaseError(f"the AppImage is version {description['version']}, not --version {version}")
    trusted_key = description["updater_pubkey_text"]

    published = published_version(out)
    if published is not None and not args.allow_same_or_older and \
            compare_versions(parsed, parse_version(published)) <= 0:
        raise ReleaseError(f"version {version} is not newer than the published {published} "
                           f"(--allow-same-or-older to publish it anyway)")

    appimage_bytes = read_bytes(args.appimage, "AppImage")
    key_bytes = read_bytes(args.secret_key, "secret key")
    expected_key = read_public_key(args.public_key) if args.public_key else None
    if expected_key is not None and not key_matches(expected_key, trusted_key):
        raise ReleaseError(f"--public-key (key id {key_id(expected_key)}) is not the key the AppImage trusts "
                           f"(key id {key_id(trusted_key)})")
    password = None
    if args.password_file:
        lines = read_bytes(args.password_file, "password file").decode("utf-8", "replace").splitlines()
        password = lines[0] if lines else ""
    elif secret_key_is_encrypted(key_bytes, args.secret_key):
        if not sys.stdin.isatty():
            raise ReleaseError("the secret key is encrypted: give --password-file or run on a terminal")
        password = getpass.getpass(f"Password for {args.secret_key}: ")
    minisign = Minisign(password)

    with working_directory(out, "the release") as staging:
        derived = os.path.join(staging, "derived.pub")
        minisign.public_key_of(args.secret_key, derived)
        with open(derived, encoding="utf-8") as handle:
            derived_key = handle.read()
        os.remove(derived)
        if expected_key is not None and not key_matches(expected_key, derived_key):
            raise ReleaseError(f"the secret key (key id {key_id(derived_key)}) does not belong to the given public "
                               f"key (key id {key_id(expected_key)})")
        if not key_matches(trusted_key, derived_key):
            raise ReleaseError(f"the secret key (key id {key_id(derived_key)}) does not belong to the key the "
                               f"AppImage trusts (key id {key_id(trusted_key)})")

        mtime = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))
        package_name = write_package(appimage_bytes, name, args.format, staging, mtime)
        package = os.path.join(staging, package_name)
        signature = package + ".minisig"
        minisign.sign(args.secret_key, package, signature,
                      f"timestamp:{mtime}\tfile:{package_name}\tversion:{version}\thashed")

        # The feed is written only for a package whose signature verifies with the key the
        # shell in the image trusts.
        check_key = os.path.join(tempfile.mkdtemp(prefix="zarn-release-key-"), "check.pub")
        try:
            with open(check_key, "w", encoding="utf-8") as handle:
                handle.write(trusted_key)
            minisign.verify(check_key, package, signature)
        finally:
            shutil.rmtree(os.path.dirname(check_key), ignore_errors=True)

        with open(signature, "rb") as handle:
            feed = make_feed(version, args.notes, pub_date, package_url(base_url, package_name), handle.read(),
                             rollout)
        write_feed(os.path.join(staging, FEED_NAME), feed)
        move_into(staging, out, [package_name, package_name + ".minisig", FEED_NAME])
    return os.path.join(out, package_name), feed


def restage(args):
    """--rollout N or --halt on D's published release: the same feed, same version and same
    signature, with another "rollout_percent". Needs neither the image nor the key."""
    out = os.path.abspath(args.out)
    rollout = 0 if args.halt else check_rollout(args.rollout)
    feed = published_feed(out)
    if feed is None:
        raise ReleaseError(f"{out} has no {FEED_NAME} to {'halt' if args.halt else 'stage'}")
    feed["rollout_percent"] = rollout
    with working_directory(out, "the feed") as staging:
        write_feed(os.path.join(staging, FEED_NAME), feed)
        move_into(staging, out, [FEED_NAME])
    return feed


RELEASE_ONLY = ("appimage", "version", "secret_key", "base_url", "notes", "pub_date", "password_file",
                "public_key")


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--appimage", help="the AppImage to release")
    parser.add_argument("--version", help="its version, a semantic version (default: the one the image names)")
    parser.add_argument("--secret-key", help="the minisign secret key that signs it")
    parser.add_argument("--base-url", help="the URL at which D will be served")
    parser.add_argument("--out", required=True, help="the directory to publish (D)")
    parser.add_argument("--notes", help="release notes")
    parser.add_argument("--pub-date", help="publication time, RFC 3339 (default: now)")
    parser.add_argument("--format", choices=("appimage", "tar.gz"), default="appimage", help="the package's form")
    parser.add_argument("--password-file", help="a file whose first line is the secret key's password")
    parser.add_argument("--public-key", help="the public key the shell trusts (.pub file or its Base64 text)")
    parser.add_argument("--allow-same-or-older", action="store_true",
                        help="publish even when D already offers this or a newer version")
    parser.add_argument("--rollout", metavar="N",
                        help="offer the release to N percent of installations (alone: restage D's release)")
    parser.add_argument("--halt", action="store_true", help="offer D's published release to nobody")
    return parser.parse_args(argv)


def check_mode(args):
    """Which run this is: "release", or "restage" for --rollout or --halt without an image."""
    given = [name for name in RELEASE_ONLY if getattr(args, name) is not None]
    if args.halt:
        if args.rollout is not None or given:
            raise ReleaseError("--halt takes only --out")
        return "restage"
    if args.rollout is not None and not given:
        return "restage"
    missing = [name for name in ("appimage", "secret_key", "base_url") if getattr(args, name) is None]
    if missing:
        raise ReleaseError("a release needs " + ", ".join("--" + name.replace("_", "-") for name in missing))
    return "release"


def end_on_terminate(_signum, _frame):
    # SIGTERM ends the run like an error: the working directory beside D is removed on the way out.
    raise SystemExit(143)


def main(argv=None):
    args = parse_args(argv)
    signal.signal(signal.SIGTERM, end_on_terminate)
    try:
        if check_mode(args) == "restage":
            feed = restage(args)
            print(f"{feed.get('version', feed.get('name'))} now offered to {feed['rollout_percent']} % of installations")
            return 0
        package, feed = release(args)
    except ReleaseError as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    share = f", to {feed['rollout_percent']} % of installations" if "rollout_percent" in feed else ""
    print(f"released {feed['version']}: {package} ({feed['platforms'][PLATFORM_KEY]['url']}){share}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
