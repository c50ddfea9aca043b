#!/usr/bin/env python3
"""Fails when a file under source/ includes across a forbidden arrow between the rooms.

The rooms are the folders of source/; the processor and editor at its top form the room "core".
Each room may include its own files and those of the rooms listed for it below, nothing else, so
the arrows run one way and the folders' include graph has no cycle.

    scripts/check-include-arrows.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

ALLOWED = {
    "engine": set(),                                    # tracking and state: no system, no window
    "midi":   {"engine"},                               # the device seam and our ALSA layer
    "ui":     {"engine"},                               # fonts, look and feel, X11 seams
    "osc":    {"engine"},                               # OSC output (liblo) and the periodic resend
    "core":   {"engine", "midi", "ui"},                 # the processor and its editor
    "plugin": {"core", "engine", "midi", "ui"},         # what only the plugin formats need
    "app":    {"core", "engine", "midi", "ui"},         # the standalone application
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(path, source):
    parts = path.relative_to(source).parts
    return parts[0] if len(parts) > 1 else "core"


def resolve(name, including_file, source):
    for base in (including_file.parent, source):
        candidate = (base / name).resolve()
        if candidate.is_file() and source in candidate.parents:
            return candidate
    return None        # a framework or generated header


def main():
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "source").resolve()
    violations = []
    files = sorted(p for p in source.rglob("*") if p.suffix in (".h", ".cpp"))
    for path in files:
        room = room_of(path, source)
        if room not in ALLOWED:
            violations.append(f"{path.relative_to(source)}: the folder '{room}' is not a known room (add it to {__file__})")
            continue
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = resolve(name, path, source)
            if target is None:
                continue
            target_room = room_of(target, source)
            if target_room != room and target_room not in ALLOWED[room]:
                violations.append(f"{path.relative_to(source)} includes \"{name}\": {room} may not include {target_room}")
    for line in violations:
        print(line)
    print(f"{len(files)} files checked, {len(violations)} forbidden include(s)")
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
