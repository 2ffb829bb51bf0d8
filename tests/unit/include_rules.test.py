#!/usr/bin/env python3
"""The layers the folder names promise, held on the #include lines of src/.

Usage: include_rules.test.py SRC_DIR. Exits 1 and names every stray include.
"""
import pathlib
import re
import sys

# (folders whose files are checked, include prefixes they must not use, what is allowed instead)
RULES = [
    (("report/", "cli/", "presence/", "base/"), ("shell/", "guard/"),
     "the headless core includes nothing of the desktop shell or the guard"),
    (("base/",), ("cli/", "presence/"), "base/ is below every other folder of the core"),
    (("presence/", "guard/"), ("cli/",), "the presence watcher and the guard include nothing of cli/"),
]
TRAY = "shell/tray/"
TRAY_MAY_USE = ("shell/tray/", "shell/platform/")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def violations(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".c"):
            continue
        rel = path.relative_to(src).as_posix()
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            for folders, banned, why in RULES:
                if rel.startswith(folders) and included.startswith(banned):
                    yield f"{rel}: #include \"{included}\": {why}"
            if (rel.startswith(TRAY) and included.startswith("shell/")
                    and not included.startswith(TRAY_MAY_USE)):
                yield (f"{rel}: #include \"{included}\": src/shell/tray/ includes only tray/ and "
                       "platform/ of the shell")


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    src = pathlib.Path(sys.argv[1])
    if not (src / "shell" / "tray").is_dir() or not (src / "cli").is_dir():
        print(f"{src}: not the source folder", file=sys.stderr)
        return 2
    found = list(violations(src))
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
