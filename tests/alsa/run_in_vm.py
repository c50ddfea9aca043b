#!/usr/bin/env python3
"""Zentrel against a real ALSA sequencer, in a VM.

    run_in_vm.py [--perf-only] APP ALSA_TESTS LATENCY_TOOL

Boots the alsarig VM (a Debian kernel with the ALSA sequencer, "Midi Through" and four virtual
MIDI ports "VirMIDI 0-0" ... "VirMIDI 0-3"), runs guest.sh inside and checks what it left:

- ZentrelAlsaTests: the real device layer (listing, binding by name, rebinding, switching the
  output while notes arrive);
- the built app, headless, started with a stored state that binds input "VirMIDI 0-0" and output
  "VirMIDI 0-1": note bytes written raw into hw:0,0 must come out of hw:0,1 as exactly the
  expected controller messages; SIGTERM must end it with status 0 and keep the state; a restart
  whose state names an input port that does not exist must leave the input unbound and store its
  name all the same;
- devices that go and come back (reconnect_checks.py, guest_reconnect.sh);
- the time from a note written into hw:0,0 to its controller on hw:0,1, as seen in the guest.

--perf-only runs and checks the performance phase alone (perf_checks.py, guest_perf.sh), for
measuring by hand; the stage itself always runs everything.

The rig is ../shared/alsarig/run.sh next to the repository, or $ZENTREL_ALSARIG.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import cli_checks
import modes_checks
import package_checks
import perf_checks
import reconnect_checks
import rtkit_checks

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent

# What the guest needs to run our binaries (from their NEEDED entries; libstdc++ and zlib are
# in the base system), and the system bus with the real-time kit (rtkit_checks.py). Changing this
# list rebuilds the cached VM image. The names are Debian 12's; in a Debian 13 guest apt takes the
# renamed packages that provide them (libasound2t64, libpng16-16t64).
GUEST_PACKAGES = "libasound2 libfreetype6 libpng16-16 libjpeg62-turbo libdbus-1-3 dbus rtkit"

# Notes played into the app, and the controllers they must give: channel 7 in, channel 8 out,
# base controller 20. Each line is one case; the last one's final controller marks the end.
CASES = [
    ("a pitch class on and off",                    "96 3C 64 86 3C 40",          ["B7 14 7F", "B7 14 00"]),
    ("two notes of one class: first on, first off", "96 40 64 96 4C 64 86 40 00 86 4C 00",
                                                                                  ["B7 18 7F", "B7 18 00"]),
    ("velocity-0 note-on is a note-off",            "96 43 64 96 43 00",          ["B7 1B 7F", "B7 1B 00"]),
    ("notes on other channels are ignored",         "96 3C 64 95 3C 00 85 3C 00 97 3E 64 87 3E 00 86 3C 00",
                                                                                  ["B7 14 7F", "B7 14 00"]),
    ("control changes give nothing",                "B6 07 64 B6 14 7F B7 14 7F", []),
    ("pitch bend, pressure, program give nothing",  "E6 00 40 A6 3C 20 D6 30 C6 05", []),
    ("sysex gives nothing",                         "F0 7E 7F 06 01 F7 F0 7D 10 3C 64 F7", []),
    ("running status on the input",                 "96 3E 64 3E 00",             ["B7 16 7F", "B7 16 00"]),
    ("last note",                                   "96 45 64 86 45 00",          ["B7 1D 7F", "B7 1D 00"]),
]

failures = []


def check(ok, what, detail=""):
    print(("PASS  " if ok else "FAIL  ") + what + (("\n      " + detail) if detail and not ok else ""))
    if not ok:
        failures.append(what)


#==============================================================================
# JUCE's own formats: MemoryBlock::toBase64Encoding ("<size>.<chars>", 6 bits per character,
# least significant bits first, its own alphabet) and copyXmlToBinary (magic, length, text, 0).
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_encode(data):
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(chars))


def juce_base64_decode(text):
    size, dot, chars = text.partition(".")
    if not dot:
        return None
    bits = 0
    for i, c in enumerate(chars):
        bits |= JUCE_BASE64.index(c) << (6 * i)
    size = int(size)
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def state_block(midi_input, midi_output):
    text = ('<?xml version="1.0" encoding="UTF-8"?> <ZentrelState midiInput="%s" midiOutput="%s"'
            ' inputChannel="7" outputChannel="8" baseCC="20"/>' % (midi_input, midi_output)).encode()
    return bytes([0x56, 0x43, 0x32, 0x21]) + struct.pack("<I", len(text)) + text + b"\0"


def settings_file(block):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
            '  <VALUE name="filterState" val="%s"/>\n</PROPERTIES>\n' % juce_base64_encode(block))


def stored_block(path):
    """The raw state block of a settings file's "filterState", or None."""
    try:
        values = {v.get("name"): v.get("val") for v in ET.parse(path).getroot().iter("VALUE")}
        return juce_base64_decode(values["filterState"])
    except (OSError, ET.ParseError, KeyError, ValueError):
        return None


def stored_state(path):
    """The ZentrelState attributes of a settings file's "filterState", or a reason why not."""
    if not path.exists():
        return "no settings file"
    try:
        values = {v.get("name"): v.get("val") for v in ET.parse(path).getroot().iter("VALUE")}
    except ET.ParseError as error:
        return f"settings file is not XML: {error}"
    if "filterState" not in values:
        return "no filterState in " + ", ".join(values)
    block = juce_base64_decode(values["filterState"])
    if block is None or block[:4] != bytes([0x56, 0x43, 0x32, 0x21]):
        return f"filterState is not a state block: {values['filterState'][:40]}"
    size = struct.unpack("<I", block[4:8])[0]
    root = ET.fromstring(block[8:8 + size].decode())
    return dict(root.attrib, tag=root.tag)


#==============================================================================
def wire_messages(data):
    """MIDI messages of a raw byte stream, running status expanded, as "B7 14 7F"."""
    messages, current, running, sysex = [], [], 0, False
    lengths = {0x80: 2, 0x90: 2, 0xA0: 2, 0xB0: 2, 0xC0: 1, 0xD0: 1, 0xE0: 2}
    for byte in data:
        if byte >= 0xF8:
            messages.append(f"{byte:02X}")
        elif sysex:
            current.append(byte)
            if byte == 0xF7:
                messages.append(" ".join(f"{b:02X}" for b in current))
                current, sysex = [], False
        elif byte >= 0x80:
            current, sysex = [byte], byte == 0xF0
            running = byte if byte < 0xF0 else 0
            if 0xF0 < byte and byte not in (0xF1, 0xF2, 0xF3):
                messages.append(f"{byte:02X}")
                current = []
        else:
            if not current:
                if not running:
                    messages.append(f"stray {byte:02X}")
                    continue
                current = [running]
            current.append(byte)
            status = current[0]
            needed = {0xF1: 1, 0xF2: 2, 0xF3: 1}.get(status, lengths.get(status & 0xF0, 0))
            if len(current) == needed + 1:
                messages.append(" ".join(f"{b:02X}" for b in current))
                current = []
    return messages


def sequencer_links(path, port_name):
    """{"Connecting To": [...], "Connected From": [...]} of a port in a /proc/asound/seq/clients copy."""
    links, mine = {"Connecting To": [], "Connected From": []}, False
    for line in path.read_text().splitlines() if path.exists() else []:
        if line.startswith("  Port "):
            mine = f'"{port_name}"' in line
        elif line.startswith("Client "):
            mine = False
        elif mine and line.startswith("    Connect"):
            kind, _, rest = line.strip().partition(":")
            links[kind] = [a.strip() for a in rest.split(",")]
    return links


def client_names(path):
    """The names of every client in a /proc/asound/seq/clients copy, in its order."""
    matches = (re.match(r'Client +\d+ : "([^"]*)"', line) for line in path.read_text().splitlines())
    return [match.group(1) for match in matches if match]


def client_name(path, address):
    client = address.split(":")[0]
    for line in path.read_text().splitlines():
        match = re.match(r'Client +(\d+) : "([^"]*)"', line)
        if match and match.group(1) == client:
            return match.group(2)
    return None


#==============================================================================
def alsa_rig():
    """The rig's run.sh: $ZENTREL_ALSARIG, or ../shared/alsarig/run.sh beside the repository;
    exits with a message when it is not there."""
    rig = Path(os.environ.get("ZENTREL_ALSARIG", REPO.parent / "shared" / "alsarig" / "run.sh"))
    if not rig.exists():
        sys.exit(f"The ALSA rig is not there: {rig} (set ZENTREL_ALSARIG)")
    return rig


def main():
    arguments = sys.argv[1:]
    perf_only = "--perf-only" in arguments
    arguments = [a for a in arguments if a != "--perf-only"]
    if len(arguments) != 3:
        sys.exit(__doc__)
    app, alsa_tests, latency_tool = (Path(p).resolve() for p in arguments)
    rig = alsa_rig()

    stage = Path(tempfile.mkdtemp(prefix="zentrel-alsa-"))
    try:
        (stage / "bin").mkdir()
        for binary in (app, alsa_tests, latency_tool):
            shutil.copy2(binary, stage / "bin" / binary.name)
        (stage / "settings").mkdir()
        (stage / "settings" / "bound.settings").write_text(settings_file(state_block("VirMIDI 0-0", "VirMIDI 0-1")))
        (stage / "settings" / "missing-input.settings").write_text(settings_file(state_block("VirMIDI 0-9", "VirMIDI 0-1")))
        (stage / "notes.hex").write_text(" ".join(notes for _, notes, _ in CASES))
        (stage / "last-controller.hex").write_text(CASES[-1][2][-1])
        cli_checks.stage(stage)
        modes_checks.stage(stage, settings_file, state_block)
        perf_checks.stage(stage, latency_tool.parent)
        rtkit_checks.stage(stage)
        reconnect_checks.prepare(stage, settings_file, state_block)

        package_depends = package_checks.prepare(stage, app, settings_file(state_block("VirMIDI 0-0", "Network")))
        started = time.monotonic()
        env = dict(os.environ, ALSARIG_EXTRA_PKGS=" ".join([GUEST_PACKAGES] + package_depends))
        rig_run = subprocess.run([str(rig), "-n", "-t", "900", "-d", str(stage), str(HERE / "guest.sh")]
                                 + (["perf-only"] if perf_only else []),
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(rig_run.stdout)
        print(f"--- VM run took {time.monotonic() - started:.1f} s (rig exit status {rig_run.returncode})")
        check(rig_run.returncode == 0, "the VM ran the guest script to its end")

        # What the guest left stays beside the test binary, for a look after a failure.
        out = alsa_tests.parent / "alsa-vm-out"
        shutil.rmtree(out, ignore_errors=True)
        if (stage / "out").exists():
            shutil.copytree(stage / "out", out)
        print(f"--- guest results: {out}")
        if not perf_only:
            verify(out)
        perf_checks.verify(out, check, wire_messages)
        if not perf_only:
            rtkit_checks.verify(out, check)
            package_checks.verify(out, check, wire_messages, [c for _, _, controllers in CASES for c in controllers])
    finally:
        shutil.rmtree(stage, ignore_errors=True)

    print(f"--- {len(failures)} failed" + (": " + "; ".join(failures) if failures else ""))
    return 1 if failures else 0


def verify(out):
    print("--- the real device layer (ZentrelAlsaTests in the guest)")
    status = (out / "device-layer-status").read_text().strip() if (out / "device-layer-status").exists() else "missing"
    report = out / "device-layer.xml"
    if report.exists():
        suites = ET.parse(report).getroot()
        for case in suites.iter("testcase"):
            problems = [f.get("message", "").splitlines()[0] for f in case.iter("failure")]
            check(not problems, f"{case.get('classname')}.{case.get('name')}", "; ".join(problems))
        check(int(suites.get("tests", 0)) > 0, f"{suites.get('tests')} device-layer tests ran")
    check(status == "0", "ZentrelAlsaTests exit status 0", f"got {status}")

    print("--- the app, bound to VirMIDI 0-0 (input) and VirMIDI 0-1 (output)")
    clients = out / "bound-clients.txt"
    into_app = sequencer_links(clients, "VirMIDI 0-0")["Connecting To"]
    out_of_app = sequencer_links(clients, "VirMIDI 0-1")["Connected From"]
    check(len(into_app) == 1 and client_name(clients, into_app[0]) == "Zentrel",
          "the app's sequencer client reads VirMIDI 0-0", f"readers: {into_app}")
    check(len(out_of_app) == 1 and client_name(clients, out_of_app[0]) == "Zentrel",
          "the app's sequencer client writes VirMIDI 0-1", f"writers: {out_of_app}")
    # Any further client of the app (the framework's, on JUCE 8) has a name of its own, so that
    # a user can tell which one to connect.
    names = client_names(clients)
    check(names.count("Zentrel") == 1, "one sequencer client named Zentrel while the app runs", f"clients: {names}")

    received = out / "bound-received.raw"
    got = wire_messages(received.read_bytes()) if received.exists() else []
    expected = [controller for _, _, controllers in CASES for controller in controllers]
    check(got == expected, f"hw:0,1 gave exactly the {len(expected)} expected controllers, in order",
          f"expected {expected}\n      got      {got}")
    if got != expected:
        for name, notes, controllers in CASES:
            print(f"      case '{name}': {notes} -> {controllers}")

    latency = (out / "latency.txt").read_text().strip() if (out / "latency.txt").exists() else "not measured"
    latency_status = (out / "latency-status").read_text().strip() if (out / "latency-status").exists() else "missing"
    check(latency_status == "0", "every latency probe got its controller", latency)
    print("      " + latency)

    exit_status = (out / "bound-exit-status").read_text().strip() if (out / "bound-exit-status").exists() else "missing"
    check(exit_status == "0", "SIGTERM: the app exits with status 0", f"got {exit_status}")
    after = out / "bound-after.settings"
    check(after.exists() and after.read_text() != settings_file(state_block("VirMIDI 0-0", "VirMIDI 0-1")),
          "the app rewrote its settings file at exit")
    check(stored_block(after) == state_block("VirMIDI 0-0", "VirMIDI 0-1"),
          "the stored filterState is exactly the state block for both devices, 7, 8, 20",
          f"got {stored_block(after)!r}")
    state = stored_state(after)
    check(isinstance(state, dict) and state.get("midiInput") == "VirMIDI 0-0" and state.get("midiOutput") == "VirMIDI 0-1"
          and (state.get("inputChannel"), state.get("outputChannel"), state.get("baseCC")) == ("7", "8", "20"),
          "the stored state still names both devices and keeps 7, 8, 20", f"got {state}")

    print("--- a restart whose stored input names a port that does not exist (VirMIDI 0-9)")
    clients = out / "missing-clients.txt"
    check(sequencer_links(clients, "VirMIDI 0-0")["Connecting To"] == [], "nothing reads VirMIDI 0-0: the input is unbound")
    writers = sequencer_links(clients, "VirMIDI 0-1")["Connected From"]
    check(len(writers) == 1 and client_name(clients, writers[0]) == "Zentrel",
          "the output is bound all the same", f"writers: {writers}")
    exit_status = (out / "missing-exit-status").read_text().strip() if (out / "missing-exit-status").exists() else "missing"
    check(exit_status == "0", "SIGTERM: the app exits with status 0", f"got {exit_status}")
    state = stored_state(out / "missing-after.settings")
    check(isinstance(state, dict) and state.get("midiInput") == "VirMIDI 0-9" and state.get("midiOutput") == "VirMIDI 0-1",
          "the next stored state still names the absent input and keeps the output", f"got {state}")

    reconnect_checks.verify(out, check, stored_state, wire_messages, sequencer_links)

    cli_checks.verify(out, check, wire_messages, stored_state)
    modes_checks.verify(out, check, wire_messages, stored_state)


if __name__ == "__main__":
    sys.exit(main())
