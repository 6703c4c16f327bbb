#!/usr/bin/env python3
"""Fails when a product folder includes a folder above it.

The layers, lowest first (README "Layout"): base/; platform/; config/; desktop/ on platform/
and config/; bridge/ on platform/ and config/ (not desktop/); update/ and window_state/ on
those; src/ on everything. Every `#include "folder/..."` (or `<folder/...>`) in a product
folder must name the folder itself or one it may use. A relative `..` include is refused too,
since it could reach anywhere without naming the folder.

Usage: tools/check_layers.py [top]   (default: the repository this script is in)
"""

import pathlib
import re
import sys

# Each product folder and the product folders it may include, besides itself.
MAY_USE = {
    "base": set(),
    "platform": {"base"},
    "config": {"base"},
    "desktop": {"base", "platform", "config"},
    "bridge": {"base", "platform", "config"},
    "update": {"base", "platform", "config", "desktop", "bridge"},
    "window_state": {"base", "platform", "config", "desktop", "bridge", "update"},
    "src": {"base", "platform", "config", "desktop", "bridge", "update", "window_state"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
SOURCE_SUFFIXES = {".c", ".h", ".cpp", ".hpp"}


def violations(top: pathlib.Path):
    for folder, allowed in MAY_USE.items():
        for path in sorted((top / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                where = f"{path.relative_to(top)}:{number}"
                if target.startswith("../") or "/../" in target:
                    yield f"{where}: relative include {target!r} (name the folder)"
                    continue
                first = target.split("/", 1)[0]
                if "/" in target and first in MAY_USE and first != folder and first not in allowed:
                    yield f"{where}: {folder}/ includes {target!r}, a folder it may not use"


def main() -> int:
    top = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    found = list(violations(top))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"layers: {len(found)} include(s) reach a folder above", file=sys.stderr)
        return 1
    print(f"layers: no folder includes one above it ({len(MAY_USE)} folders)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
