#!/usr/bin/env python3
"""Zentrel in Ardour (7 on Debian 12, 8 on Debian 13), headless: ardourN-lua on the Dummy
backend, with DISPLAY unset, in a network namespace of its own and with an empty /tmp/.X11-unix (no X display to reach).

    tests/plugins/ardour_host_test.py LV2|VST3 BUNDLE [FRAMEWORK_STATES]

A MIDI track carries a note player (a Lua DSP, as Ardour 7.3's Lua cannot make MIDI regions),
the plugin and a logger (another Lua DSP) that records each event reaching it with its timeline
sample (tests/plugins/ardour/). The session runs three times, each a process of its own:
  1. made new, with the plugin's defaults: every note passes at its sample, each followed at the
     same sample by the controller it causes (from 20 on channel 8); saved;
  2. the saved plugin state, as Ardour stored it, is changed to base controller 35; loaded: the
     controllers now start at 35, so the plugin got its state from the session; saved again;
  3. loaded once more: still 35, so what Ardour saved from the plugin kept the setting;
  4. loaded with an automation of the plugin's "Base CC" parameter: 35 up to a sample, 40 from
     there on: the controllers follow it from that sample.
In every run Ardour must offer the plugin's seven parameters as automation controls, and the
track must stay MIDI-only (no audio output). With FRAMEWORK_STATES (an LV2 only: the states the
framework's LV2 stored, tests/plugins/framework-lv2-states.txt), run 2 puts that plugin's state of
base controller 35 in the session in place of the changed one: a session saved with the framework's
LV2 keeps its settings with this one, and again once Ardour has saved it.

A VST3 is found only through the cache that Ardour's scanner writes, so the scanner runs on the
bundle first; an LV2 comes through LV2_PATH, which holds the bundle's folder alone (a host
without lv2core's bundle). HOME and the XDG folders are the test's own.
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "ardour"


def dated_copy(bundle, folder, when):
    """A copy of BUNDLE in FOLDER with every file and folder in it dated WHEN."""
    copy = folder / bundle.name
    shutil.copytree(bundle, copy, symlinks=True)
    for path in [copy] + list(copy.rglob("*")):
        os.utime(path, (when, when), follow_symlinks=False)
    return copy


def installed_ardour():
    """The major version of the Ardour installed (7 on Debian 12, 8 on Debian 13): its headless
    Lua tool is ardourN-lua, its VST3 scanner and libraries are in /usr/lib/ardourN."""
    found = sorted((int(lua.name[len("ardour"):-len("-lua")]) for lua in Path("/usr/bin").glob("ardour*-lua")
                    if lua.name[len("ardour"):-len("-lua")].isdigit()), reverse=True)
    return found[0] if found else None
RUN_TIMEOUT = 60
LV2_URI = "urn:brivane:zentrel"

# The notes the player plays, at timeline samples (48 kHz; the Dummy backend's cycle is 1024
# samples). They start after the first cycles of the roll: what plugins put out in the first
# cycle after a roll request does not reach the logger in Ardour 7.3. Between them: a chord
# (two notes at one sample), notes on the last and first sample of a cycle, octaves of one pitch
# class overlapping (only the first note-on and the first note-off of the class switch it), a
# note-off as a note-on of velocity 0, other channels (a plugin listens on every channel by
# default), and messages that are not notes, which pass untouched.
NOTES = [
    (4800, 0x90, 60, 100),
    (4800, 0x90, 64, 90),
    (6143, 0x90, 67, 80),
    (6144, 0x80, 60, 0),
    (7000, 0xE0, 0, 64),
    (8000, 0x93, 72, 100),
    (9000, 0x91, 84, 100),
    (10000, 0x83, 72, 0),
    (11000, 0x91, 84, 0),
    (12000, 0xB0, 7, 90),
    (13312, 0x90, 61, 100),
    (14000, 0x80, 64, 0),
    (15000, 0x80, 67, 0),
    (16384, 0x80, 61, 0),
]
END = 20000


def fail(message, detail=""):
    if detail:
        print(detail)
    print("FAIL  " + message)
    sys.exit(1)


def expected_output(base_cc, kind, automated=None):
    """What the logger must see: every event as it was played, and after each note that switches
    its pitch class, the controller base_cc + class on channel 8 at the same sample (127 on, 0
    off); with automated = (sample, base), the base from that sample on. Written out on its own,
    not from the plugin's code, so that the two can disagree. VST3 events have no note-on of
    velocity 0: through a VST3, one comes out as a note-off."""
    lit = [False] * 12
    out = []
    for sample, status, data1, data2 in NOTES:
        as_note_off = kind == "VST3" and status & 0xF0 == 0x90 and data2 == 0
        out.append((sample, ((status & 0x0F) | 0x80 if as_note_off else status, data1, data2)))
        if status & 0xE0 != 0x80:
            continue
        on = status & 0xF0 == 0x90 and data2 > 0
        pitch_class = data1 % 12
        if lit[pitch_class] != on:
            lit[pitch_class] = on
            base = automated[1] if automated is not None and sample >= automated[0] else base_cc
            out.append((sample, (0xB7, base + pitch_class, 127 if on else 0)))
    return out


def read_log(path):
    events = []
    for line in path.read_text().splitlines():
        values = [int(v) for v in line.split()]
        events.append((values[0], tuple(values[1:])))
    return events


def describe_difference(got, wanted):
    lines = ["   sample  got                  wanted"]
    for i in range(max(len(got), len(wanted))):
        g = got[i] if i < len(got) else None
        w = wanted[i] if i < len(wanted) else None
        mark = "  " if g == w else "!!"
        show = lambda e: "-" if e is None else "%6d %s" % (e[0], " ".join("%02x" % b for b in e[1]))
        lines.append("%s %-24s %s" % (mark, show(g), show(w)))
    return "\n".join(lines)


#==============================================================================
# The plugin's state where Ardour keeps it. Both formats hold the framework's state block (the
# XML of the settings in a small envelope) in an encoded form: the LV2 in the state file of the
# plugin's folder in the session (the framework's own base-64 form, "<size>.<characters>"), the
# VST3 in the session file (standard base 64, the block inside the VST3 state stream). The value
# is changed where it is written, with one of the same length, so no size around it changes.

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size, _, chars = text.partition(".")
    number = 0
    for i, c in enumerate(chars):
        number |= JUCE_BASE64.index(c) << (6 * i)
    return (number & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def juce_base64_encode(data):
    number = int.from_bytes(data, "little")
    chars = ((len(data) * 8) + 5) // 6
    return "%d.%s" % (len(data), "".join(JUCE_BASE64[(number >> (6 * i)) & 63] for i in range(chars)))


def replace_once(block, old, new, where):
    if block.count(old) != 1:
        fail("%s: the plugin's state holds %r %d times, not once" % (where, old, block.count(old)), repr(block))
    return block.replace(old, new)


def lv2_state_file(session):
    states = sorted((session / "plugins").glob("*/state*/state.ttl"), key=lambda p: p.stat().st_mtime)
    if not states:
        fail("the session keeps no LV2 state for the plugin", "\n".join(str(p) for p in session.rglob("*")))
    path = states[-1]   # the newest: the one the session refers to
    text = path.read_text()
    key = "<%s:StateString>" % LV2_URI
    found = re.search(re.escape(key) + r'\s+"(\d+\.[^"]*)"', text)
    if found is None:
        fail("%s has no %s" % (path, key), text)
    return path, text, found


def set_lv2_state(session, old, new):
    path, text, found = lv2_state_file(session)
    block = replace_once(juce_base64_decode(found.group(1)), old, new, str(path))
    path.write_text(text[:found.start(1)] + juce_base64_encode(block) + text[found.end(1):])


def put_lv2_state_text(session, state_text):
    """Puts a state property's text, as a plugin wrote it, in place of the one in the session."""
    path, text, found = lv2_state_file(session)
    path.write_text(text[:found.start(1)] + state_text + text[found.end(1):])


def framework_state(states_file, name):
    for line in Path(states_file).read_text().splitlines():
        if not line.startswith("#") and line.split("\t")[0] == name:
            return line.split("\t", 1)[1]
    fail("%s has no state named %s" % (states_file, name))


def set_vst3_state(session, old, new):
    path = next(session.glob("*.ardour"))
    text = path.read_text()
    found = re.search(r'type="vst3"[^>]*>.*?<chunk>([^<]*)</chunk>', text, re.S)
    if found is None:
        fail("the session file has no VST3 state chunk", text)
    block = replace_once(base64.b64decode(found.group(1)), old, new, str(path))
    path.write_text(text[:found.start(1)] + base64.b64encode(block).decode() + text[found.end(1):])


#==============================================================================
@dataclass
class Run:
    what: str
    mode: str                      # "create" or "load"
    base_cc: int                   # the controllers the plugin must send from
    before: object = None          # a change to the saved session before this run, or None
    automated: tuple = None        # (sample, base CC): "Base CC" automated to it from there on


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("LV2", "VST3") or (len(sys.argv) == 4 and sys.argv[1] != "LV2"):
        sys.exit(__doc__)
    kind, bundle = sys.argv[1], Path(sys.argv[2]).resolve()
    framework_states = Path(sys.argv[3]).resolve() if len(sys.argv) == 4 else None
    if not bundle.is_dir():
        fail("no bundle at %s" % bundle)
    # The framework LV2's state of base CC 35 (the rest as a new instance has it), as its sessions hold it.
    framework_base_cc_35 = framework_state(framework_states, "baseCC35") if framework_states else None
    major = installed_ardour()
    if major is None:
        fail("Ardour's ardourN-lua is not installed (Debian's ardour)")
    lua_tool, scanner, libraries = "ardour%d-lua" % major, Path("/usr/lib/ardour%d/ardour-vst3-scanner" % major), "/usr/lib/ardour%d" % major
    if shutil.which("unshare") is None:
        fail("unshare is not installed (util-linux)")

    work = Path(tempfile.mkdtemp(prefix="zentrel-ardour-"))
    try:
        home = work / "home"
        scripts = home / ".config" / ("ardour%d" % major) / "scripts"
        scripts.mkdir(parents=True)
        for fixture in ("zentrel_test_notes.lua", "zentrel_test_logger.lua"):
            shutil.copy(FIXTURES / fixture, scripts)
        notes = work / "notes.txt"
        notes.write_text("".join("%d %d %d %d\n" % event for event in NOTES))

        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "LV2_PATH", "VST3_PATH")
               and not k.startswith("XDG_")}
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"),
                   XDG_DATA_HOME=str(home / ".local" / "share"), LANG="C.UTF-8")
        # Where Ardour looks for plugins: the bundle's folder only.
        env["LV2_PATH" if kind == "LV2" else "VST3_PATH"] = str(bundle.parent)
        # No network, and an empty /tmp/.X11-unix: with DISPLAY unset the framework's message
        # thread still connects to display ":0" if one answers (an abstract socket, which the
        # network namespace hides, or the socket file there), and Xlib ends the whole host when
        # that server goes away.
        isolated = (["unshare", "--net", "--mount"] + (["--map-root-user"] if os.geteuid() != 0 else [])
                    + ["sh", "-c", 'mount -t tmpfs tmpfs /tmp/.X11-unix && exec "$@"', "sh"])

        if kind == "VST3":
            # Ardour takes its scanner's cache for a bundle only when the cache is newer than the
            # bundle by a whole second (it compares st_mtime in seconds): a bundle linked or touched
            # in the second of the scan is then not found. The test scans a copy of the bundle whose
            # times lie a minute in the past, which also keeps it apart from a build running beside it.
            bundle = dated_copy(bundle, work / "plugins", time.time() - 60)
            env["VST3_PATH"] = str(bundle.parent)
            scan = subprocess.run(isolated + [str(scanner), "-f", str(bundle)], env=dict(env, LD_LIBRARY_PATH=libraries),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=RUN_TIMEOUT)
            if scan.returncode != 0 or not list((home / ".cache" / ("ardour%d" % major) / "vst").glob("*.v3i")):
                fail("Ardour's VST3 scanner did not cache %s (exit status %d)" % (bundle.name, scan.returncode), scan.stdout)
            print("PASS  Ardour's VST3 scanner cached the bundle")

        session = work / "session"
        change = set_lv2_state if kind == "LV2" else set_vst3_state
        runs = [
            Run("a new session with the plugin's defaults", "create", 20),
            Run("the session loaded with the framework LV2's state of base CC 35", "load", 35,
                before=lambda: put_lv2_state_text(session, framework_base_cc_35))
            if framework_base_cc_35 else
            Run("the session loaded with the stored state changed to base CC 35", "load", 35,
                before=lambda: change(session, b'baseCC="20"', b'baseCC="35"')),
            Run("the session as Ardour saved it after that, loaded again", "load", 35),
            # At the start of a cycle of the Dummy backend (1024 samples), between notes.
            Run("the session loaded with Base CC automated to 40 from sample 12288", "load", 35, automated=(12288, 40)),
        ]
        # The parameters' names as Ardour's automation controls have them, and the value that
        # stands for a base CC: the VST3's parameters take 0..1 over CC 0..116; the LV2's control
        # ports are named as the parameters and take the port's own values.
        parameters = ["Input channel", "Any input channel", "Output channel", "Base CC", "Count held notes",
                      "Obey All Notes Off", "Tap"]
        base_cc_control, per_cc = "Base CC", 1 / 116 if kind == "VST3" else 1

        for number, run in enumerate(runs, 1):
            if run.before is not None:
                run.before()
            log = work / ("log%d.txt" % number)
            session_env = dict(env, ZENTREL_SESSION_DIR=str(session), ZENTREL_SESSION_NAME="zentrel", ZENTREL_MODE=run.mode,
                               ZENTREL_PLUGIN_TYPE=kind, ZENTREL_PLUGIN_ID=LV2_URI if kind == "LV2" else "Zentrel",
                               ZENTREL_NOTES=str(notes), ZENTREL_END=str(END), ZENTREL_LOG=str(log))
            if run.automated is not None:
                session_env["ZENTREL_AUTOMATE"] = "%d %.9f %.9f %s" % (run.automated[0], run.base_cc * per_cc,
                                                                      run.automated[1] * per_cc, base_cc_control)
            try:
                result = subprocess.run(isolated + [lua_tool, str(FIXTURES / "zentrel_session.lua")], env=session_env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired as timeout:
                fail("run %d (%s): Ardour did not finish in %d s" % (number, run.what, RUN_TIMEOUT), str(timeout.output))
            if result.returncode != 0 or "\ndone" not in result.stdout or not log.exists():
                fail("run %d (%s): %s exit status %d" % (number, run.what, lua_tool, result.returncode), result.stdout)
            controls = re.search(r"^controls: (.*)$", result.stdout, re.M)
            missing = [p for p in parameters if controls is None or p not in controls.group(1).split("|")]
            if missing:
                fail("run %d (%s): Ardour offers no automation control for %s" % (number, run.what, ", ".join(missing)),
                     result.stdout)
            if "\ntrack outputs: 0 audio, 1 MIDI" not in result.stdout:
                fail("run %d (%s): the plugin gave the MIDI track audio outputs" % (number, run.what), result.stdout)
            got, wanted = read_log(log), expected_output(run.base_cc, kind, run.automated)
            if got != wanted:
                fail("run %d (%s): the events after the plugin are not the notes and their controllers" % (number, run.what),
                     describe_difference(got, wanted))
            print("PASS  %s %d: %s: %d events, the controllers from %d%s at their notes' samples;"
                  " the seven parameters automatable, no audio output"
                  % (kind, number, run.what, len(got), run.base_cc,
                     "" if run.automated is None else ", from %d on from %d" % run.automated))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
