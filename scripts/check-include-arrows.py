#!/usr/bin/env python3
"""Fails when a file under source/ includes across a forbidden arrow between the rooms.

The rooms are the folders of source/; the processor and editor at its top form the room "core".
Each room may include its own files and those of the rooms listed for it below, nothing else, so
the arrows run one way and the folders' include graph has no cycle.

The units listed in FRAMEWORK_FREE (the switch board and what it is made of) are driven by code
that has no framework, such as a plugin entry on a format's plain C API: they, and every file of
ours they include, may include no framework header.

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
    "plugin": {"engine", "midi", "osc"},                # what only the plugin formats need
    "core":   {"engine", "midi", "ui", "plugin", "osc"},  # the processor and its editor
    "app":    {"core", "engine", "midi", "ui", "osc"},    # the standalone application
    "lv2ui":  {"core", "engine", "plugin", "ui", "osc"},  # the LV2 plugin of our own's UI (the window)
    "vst3ui": {"core", "engine", "plugin", "ui"},        # the VST3 plugin of our own's window
}

FRAMEWORK_FREE = (
    "engine/SwitchBoard.h", "engine/SwitchBoard.cpp",
    "engine/PitchClassTracker.h", "engine/PitchClassTracker.cpp",
    "engine/PlayingModes.h",
    "engine/StateText.h", "engine/StateText.cpp",
    "plugin/FrameworkBase64.h", "plugin/FrameworkBase64.cpp",
    "plugin/Lv2Plugin.cpp", "plugin/Lv2PanelRequests.h", "plugin/Lv2PanelLink.h", "plugin/Lv2Ports.h",
    "engine/SettingRanges.h",
    "plugin/Vst3Plugin.cpp", "plugin/Vst3Midi.h", "plugin/Vst3PanelLink.h",
    "plugin/Vst3State.h", "plugin/Vst3State.cpp", "plugin/Vst3Unknown.h",
)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.MULTILINE)
FRAMEWORK_HEADER = re.compile(r'^juce_')


def room_of(path, source):
    parts = path.relative_to(source).parts
    return parts[0] if len(parts) > 1 else "core"


def resolve(name, including_file, source):
    for base in (including_file.parent, source):
        candidate = (base / name).resolve()
        if candidate.is_file() and source in candidate.parents:
            return candidate
    return None        # a framework or generated header


def framework_includes(path, source, seen):
    """The framework headers reached from path through our own includes, as violation lines."""
    if path in seen:
        return []
    seen.add(path)
    text = path.read_text(encoding="utf-8", errors="replace")
    found = [f"{path.relative_to(source)} includes <{name}>: a framework-free unit may not"
             for name in SYSTEM_INCLUDE.findall(text) if FRAMEWORK_HEADER.match(name)]
    for name in INCLUDE.findall(text):
        target = resolve(name, path, source)
        if target is None:
            found.append(f"{path.relative_to(source)} includes \"{name}\", not a file of ours: a framework-free unit may not")
        else:
            found.extend(framework_includes(target, source, seen))
    return found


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
    seen = set()
    for name in FRAMEWORK_FREE:
        path = source / name
        if not path.is_file():
            violations.append(f"{name}: listed as framework-free but missing (update {__file__})")
            continue
        violations.extend(framework_includes(path, source, seen))
    for line in violations:
        print(line)
    print(f"{len(files)} files checked, {len(violations)} forbidden include(s)")
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main())
