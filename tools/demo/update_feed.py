"""The demo service's update files: /downloads/desktop/<name> served from the directory that
tools/demo/make_update.py filled. Once the demo update has been installed (its package leaves
the file "installed" there), the feed answers 204: no update."""

import os

PREFIX = "/downloads/desktop/"


def serve(directory, path):
    """(status, content type, body) for `path`, or None when it is not an update path."""
    if not path.startswith(PREFIX):
        return None
    name = path[len(PREFIX):]
    if not name or "/" in name or name.startswith("."):
        return 404, "text/plain", b"not found"
    if name == "latest.json" and os.path.exists(os.path.join(directory, "installed")):
        return 204, "application/json", b""
    file = os.path.join(directory, name)
    if not os.path.isfile(file):
        return 404, "text/plain", b"not found"
    with open(file, "rb") as handle:
        body = handle.read()
    kind = "application/json" if name.endswith(".json") else "application/octet-stream"
    return 200, kind, body
