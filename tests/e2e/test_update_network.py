"""End to end: the updater's network as the desktop sets it up. GNOME's proxy settings (GSettings'
keyfile backend) carry the page and the update feed; the environment's proxies carry the feed and
an HTTPS package; and the package server's certificate is trusted only through the system's store,
which a private mount namespace replaces with the test CA alone."""

import os
import shutil
import subprocess
import sys
import time

from harness import ORIGIN, ORIGIN_PORT, Route, Skip, run_cases, wait_for
from update_fixtures import (FEED_PATH, TITLE, RecordingAppImage, SessionBus, answer, feed, secret_key,
                             serve_feed, sign)

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support", "tls")
sys.path.insert(0, SUPPORT)
from test_proxy import Proxy  # noqa: E402

# The file glib-networking's GnuTLS backend reads as the system's trust store on Debian.
SYSTEM_STORE = "/etc/ssl/certs/ca-certificates.crt"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")
FEED_URL = f"http://localhost:{ORIGIN_PORT}{FEED_PATH}"


def without_proxies(env):
    """`env` over an environment from which the machine's own proxy settings are removed."""
    full = {name: None for name in PROXY_VARIABLES}
    full.update(env)
    return full


def certificates(world):
    directory = world._dir("certs")
    subprocess.run(["sh", os.path.join(SUPPORT, "make_certs.sh"), directory], check=True, timeout=60)
    return directory


class PackageServer:
    """https_server.py on 127.0.0.1 with the certificate `name`, serving `root`."""

    def __init__(self, world, certs, name, root):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT, "https_server.py"), "--root", root, "--log",
             os.path.join(root, ".requests.log"), "--cert", os.path.join(certs, name + ".pem"), "--key",
             os.path.join(certs, name + ".key")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            raise AssertionError(f"the package server did not start: {line!r}")
        self.port = int(line.split()[1])
        world._stack.append(self.stop)

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(timeout=10)


def in_private_store(world, ca_file):
    """The command that starts the shell in a mount namespace of its own, where the system's
    trust store holds only `ca_file`."""
    probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True)
    if probe.returncode != 0 or not os.path.exists(SYSTEM_STORE):
        raise Skip(f"no private mount namespace here ({probe.stderr.decode().strip() or SYSTEM_STORE})")
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$1" "$2" && exec "$3"', "sh", ca_file, SYSTEM_STORE, world.binary]


def offer_package(world, app, url, directory):
    package = app.new_program()
    serve_feed(world.origin, feed("0.3.0", url, sign(package, secret_key(), world.root)))
    with open(os.path.join(directory, "pkg.AppImage"), "wb") as out:
        out.write(package)
    return package


def start(world, app, env, command=None):
    return world.start_shell(without_proxies(dict(env, APPIMAGE=app.path, **world.bus.env())), command=command)


def case_gnome_proxy_carries_the_page_and_the_feed(world):
    if not os.path.exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"):
        raise Skip("gsettings-desktop-schemas is not installed")
    proxy = Proxy("forward").start()
    world._stack.append(proxy.stop)
    settings = os.path.join(world.xdg["XDG_CONFIG_HOME"], "glib-2.0", "settings")
    os.makedirs(settings)
    with open(os.path.join(settings, "keyfile"), "w") as keyfile:
        keyfile.write("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                      f"[system/proxy/http]\nhost='127.0.0.1'\nport={proxy.port}\n")
    world.origin.add_route(FEED_PATH, Route(b"", "application/json", 204))
    app = RecordingAppImage(world.root)
    # glib-networking 2.74's GNOME resolver also wants to be on GNOME (XDG_CURRENT_DESKTOP) before
    # it answers; GIO_USE_PROXY_RESOLVER alone leaves GIO on libproxy.
    shell = start(world, app, {"GSETTINGS_BACKEND": "keyfile", "GIO_USE_PROXY_RESOLVER": "gnome",
                               "XDG_CURRENT_DESKTOP": "GNOME"})
    main = world.wait_for_window("^Zarn$", timeout=20)
    wait_for(lambda: f"GET {FEED_URL}" in proxy.carried(), timeout=20,
             what=f"the feed request through the GNOME proxy (it carried {proxy.carried()})")
    assert f"GET http://localhost:{ORIGIN_PORT}/dashboard" in proxy.carried(), proxy.carried()
    time.sleep(1)
    assert shell.running() and shell.stderr() == "", shell.stderr()
    world.close_and_wait(shell, main)


def case_environment_proxy_carries_the_feed_and_the_https_package(world):
    certs = certificates(world)
    packages = world._dir("packages")
    server = PackageServer(world, certs, "valid", packages)
    proxy = Proxy("forward").start()
    world._stack.append(proxy.stop)
    app = RecordingAppImage(world._dir("app"))
    package = offer_package(world, app, server.url("/pkg.AppImage"), packages)
    command = in_private_store(world, os.path.join(certs, "ca.pem"))
    shell = start(world, app, {"http_proxy": f"http://127.0.0.1:{proxy.port}",
                               "https_proxy": f"http://127.0.0.1:{proxy.port}"}, command)
    dialog = world.wait_for_window(TITLE, timeout=30)
    answer(world, dialog, ["Return"])
    assert shell.wait(30) == 0, shell.stderr()
    wait_for(app.started, timeout=10, what="the new program to start")
    assert app.content() == package
    carried = proxy.carried()
    assert f"GET {FEED_URL}" in carried, carried
    assert f"CONNECT 127.0.0.1:{server.port}" in carried, carried


def case_only_the_system_store_is_trusted(world):
    certs = certificates(world)
    rows = [
        # Signed by the test CA, which the private store holds: the update goes through.
        ("valid", None),
        # Signed by itself, an authority the store does not hold: refused, one line, old file kept.
        ("self-signed", "update install failed: request to {url} failed: "),
    ]
    for name, refusal in rows:
        packages = world._dir(f"packages-{name}")
        server = PackageServer(world, certs, name, packages)
        app = RecordingAppImage(world._dir(f"app-{name}"))
        url = server.url("/pkg.AppImage")
        package = offer_package(world, app, url, packages)
        shell = start(world, app, {}, in_private_store(world, os.path.join(certs, "ca.pem")))
        dialog = world.wait_for_window(TITLE, timeout=30)
        answer(world, dialog, ["Return"])
        if refusal is None:
            assert shell.wait(30) == 0, shell.stderr()
            wait_for(app.started, timeout=10, what="the new program to start")
            assert app.content() == package, name
            continue
        wait_for(shell.stderr, timeout=30, what=f"{name}: the error line")
        time.sleep(1)
        line = shell.stderr()
        assert line.startswith(refusal.format(url=url)) and line.count("\n") == 1, line
        assert "certificate" in line, line
        assert shell.running(), f"{name}: the shell ended"
        assert app.content() == app.original and app.started() == [], name
        world.close_and_wait(shell, world.wait_for_window("^Zarn$"))


def with_bus(case):
    def run(world):
        if shutil.which("unshare") is None:
            raise Skip("unshare is missing")
        world.bus = SessionBus(world)
        case(world)
    run.__name__ = case.__name__
    return run


run_cases([with_bus(case) for case in (
    case_gnome_proxy_carries_the_page_and_the_feed,
    case_environment_proxy_carries_the_feed_and_the_https_package,
    case_only_the_system_store_is_trusted,
)])
