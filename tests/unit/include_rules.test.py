#!/usr/bin/env python3
"""The layers of src/, held on its #include lines.

Usage: include_rules.test.py SRC_DIR. Exits 1 and names every stray include.
"""
import pathlib
import re
import sys

# Lowest first. A file may include its own folder and the layers below its own; folders side by
# side in one layer include nothing of each other. A file belongs to the longest folder that holds
# it (shell/tray/ before shell/). Files directly in src/ are the programs' entries, outside the
# layers.
LAYERS = [
    ("base",),
    ("report",),
    ("cli", "presence", "guard"),
    ("shell/platform",),
    ("shell/tray",),
    ("shell",),
]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c")


def folder_of(path: str):
    """The longest folder of LAYERS that holds `path`, or None."""
    held = [f for f in LEVEL if path.startswith(f + "/")]
    return max(held, key=len) if held else None


def violations(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES:
            continue
        rel = path.relative_to(src).as_posix()
        if "/" not in rel:
            continue
        own = folder_of(rel)
        if own is None:
            yield f"{rel}: its folder is in no layer of include_rules.test.py"
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            theirs = folder_of(included)
            if theirs is None or theirs == own or LEVEL[theirs] < LEVEL[own]:
                continue
            where = "beside" if LEVEL[theirs] == LEVEL[own] else "above"
            yield f"{rel}: #include \"{included}\": {theirs}/ is {where} {own}/"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = pathlib.Path(sys.argv[1])
    missing = [f for f in LEVEL if not (src / f).is_dir()]
    if missing:
        print(f"{src}: not the source folder (no {', '.join(missing)})", file=sys.stderr)
        return 2
    found = list(violations(src))
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
