"""The offline page as the end-to-end tests see it, and a port that refuses connections."""

import contextlib
import socket

from harness import OriginServer, wait_for

OFFLINE_PAGE_STATE = """
const buttons = [...document.querySelectorAll('button, input[type=button], input[type=submit], a[href]')];
return {
  href: location.href,
  heading: (document.querySelector('h1') || {}).textContent || null,
  title: document.title,
  reason: (document.querySelector('#reason') || {}).textContent || null,
  controls: buttons.map(b => (b.textContent || b.value || '').trim()),
};
"""


def offline_page(driver):
    """The offline page's state once it is up, else None."""
    state = driver.execute(OFFLINE_PAGE_STATE)
    return state if state.get("heading") == "Zarn" and state.get("reason") else None


def hold_port_closed(port):
    """A socket bound to the port but never listening, so connections to it are refused.
    Bound without SO_REUSEADDR where it can be, which keeps every other server off the port
    meanwhile; with it when connections of an earlier server still linger on the port (CTest's
    resource lock keeps other servers away then). Waits a bounded time while another server
    listens there (a run outside CTest)."""

    def bind():
        for reuse in (0, 1):
            holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, reuse)
            try:
                holder.bind(("127.0.0.1", port))
                return holder
            except OSError:
                holder.close()
        return None

    return wait_for(bind, timeout=60, step=0.2, what=f"port {port} to be free")


@contextlib.contextmanager
def origin_down(world):
    """Stops the World's origin and keeps its port refusing connections. Yields a function that
    brings a fresh origin back on the port and returns it; everything is stopped at the end."""
    world.origin.stop()
    holder = hold_port_closed(world.origin.port)
    started = []

    def bring_back():
        holder.close()
        started.append(OriginServer())
        return started[-1]

    try:
        yield bring_back
    finally:
        holder.close()
        for origin in started:
            origin.stop()
