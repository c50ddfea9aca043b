"""Host side of the command-line phase in the VM (tests/alsa/guest_cli.sh): what it needs staged,
and the checks of what it left. Called from run_in_vm.py."""

import re
import shutil
import statistics
from pathlib import Path

HERE = Path(__file__).resolve().parent

# Notes into the app, listening on channel 3, sending on channel 8 from controller 40; notes on
# channel 1 are ignored (and said so on stderr, once).
NOTES = "92 3C 64 90 3E 64 80 3E 00 82 3C 40 92 45 64 82 45 00"
CONTROLLERS = ["B7 28 7F", "B7 28 00", "B7 31 7F", "B7 31 00"]
MONITOR = ["C on -> CC 40 = 127 (ch 8)", "C off -> CC 40 = 0 (ch 8)", "A on -> CC 49 = 127 (ch 8)", "A off -> CC 49 = 0 (ch 8)"]
STDERR = ['zentrel: running without a window; input "VirMIDI 0-0" channel 3, output "VirMIDI 0-1" channel 8, controllers 40-51; modes: none; reconnect: off',
          "zentrel: notes on channel 1 ignored: listening on channel 3",
          "zentrel: settings stored"]
LISTING_RATIO_GOAL = 3.0

# --resend-every: C and E held on channel 3; every period the twelve states on channel 8 from
# controller 20, in class order.
RESEND_MS = 100
RESEND_STATES = [f"B7 {20 + n:02X} {'7F' if n in (0, 4) else '00'}" for n in range(12)]


def stage(folder):
    shutil.copy2(HERE / "guest_cli.sh", folder / "guest_cli.sh")
    (folder / "cli-notes.hex").write_text(NOTES)
    (folder / "cli-last-controller.hex").write_text(CONTROLLERS[-1])
    (folder / "cli-resend-ms.txt").write_text(str(RESEND_MS))


def read(path, default=""):
    return path.read_text(errors="replace") if path.exists() else default


def aconnect_ports(path):
    """Port names of an "aconnect -i" / "-o" listing, in its order, without the System client."""
    names, client = [], None
    for line in read(path).splitlines():
        match = re.match(r"client (\d+): ", line)
        if match:
            client = int(match.group(1))
            continue
        match = re.match(r"\s+\d+ '(.*?)\s*'$", line)
        if match and client != 0:
            names.append(match.group(1))
    return names


def verify(out, check, wire_messages, stored_state):
    print("--- the command line: --list-devices, device names, options, --monitor")
    listing = read(out / "cli-list.out").splitlines()
    check(read(out / "cli-list-status").strip() == "0", "--list-devices exits with 0", read(out / "cli-list.err"))
    inputs = [l.strip() for l in listing[1:listing.index("Outputs:")]] if "Outputs:" in listing else []
    outputs = [l.strip() for l in listing[listing.index("Outputs:") + 1:]] if "Outputs:" in listing else []
    check(listing[:1] == ["Inputs:"], "--list-devices starts with Inputs:", "\n".join(listing))
    expected_inputs = aconnect_ports(out / "cli-aconnect-inputs.txt")
    expected_outputs = aconnect_ports(out / "cli-aconnect-outputs.txt")
    check(inputs == expected_inputs, "the inputs are the readable ports in the system's order",
          f"listed {inputs}, aconnect -i {expected_inputs}")
    check(outputs == expected_outputs, "the outputs are the writable ports in the system's order",
          f"listed {outputs}, aconnect -o {expected_outputs}")
    check(inputs[:1] == ["Midi Through Port-0"] and [n for n in inputs if n.startswith("VirMIDI")] == [f"VirMIDI 0-{i}" for i in range(4)],
          "Midi Through Port-0 first, then VirMIDI 0-0 ... 0-3", f"{inputs}")

    listing_ns = [int(l) for l in read(out / "cli-time-list.txt").split()]
    aconnect_ns = [int(l) for l in read(out / "cli-time-aconnect.txt").split()]
    if listing_ns and aconnect_ns:
        ratio = statistics.median(listing_ns) / statistics.median(aconnect_ns)
        print(f"      --list-devices median {statistics.median(listing_ns) / 1e6:.1f} ms, aconnect -l median "
              f"{statistics.median(aconnect_ns) / 1e6:.1f} ms over {len(listing_ns)} runs each: ratio {ratio:.2f} "
              f"(goal <= {LISTING_RATIO_GOAL})")
    check(len(listing_ns) == 20 and len(aconnect_ns) == 20, "20 timed runs of each", f"{len(listing_ns)}, {len(aconnect_ns)}")

    absent = read(out / "cli-absent.err").splitlines()
    check(read(out / "cli-absent-status").strip() == "1", "an absent input: exit status 1", read(out / "cli-absent-status"))
    check(absent[:1] == ['zentrel: no MIDI input matches "No Such "Port" 1"; the MIDI inputs are:']
          and [l.strip() for l in absent[1:]] == expected_inputs,
          "an absent input: named, with the present inputs listed", "\n".join(absent))
    latin1 = (out / "cli-latin1.err").read_bytes().decode("utf-8", errors="replace").splitlines() \
        if (out / "cli-latin1.err").exists() else []
    check(read(out / "cli-latin1-status").strip() == "1", "an absent input named in Latin-1: exit status 1",
          read(out / "cli-latin1-status"))
    check(latin1[:1] == ['zentrel: no MIDI input matches "Clavier \u00e0 queue, c\u00f4t\u00e9 gauche"; the MIDI inputs are:']
          and [l.strip() for l in latin1[1:]] == expected_inputs,
          "an absent input named in Latin-1: read byte by byte, named in UTF-8", "\n".join(latin1))
    several = read(out / "cli-several.err").splitlines()
    check(read(out / "cli-several-status").strip() == "1", "an ambiguous output: exit status 1", read(out / "cli-several-status"))
    check(several[:1] == ['zentrel: several MIDI outputs match "virmidi"; give more of the name to choose one of:']
          and [l.strip() for l in several[1:]] == [f"VirMIDI 0-{i}" for i in range(4)],
          "an ambiguous output: the candidates listed", "\n".join(several))
    check(read(out / "cli-after-errors.txt").strip() == "", "nothing stored after the errors", read(out / "cli-after-errors.txt"))

    received = out / "cli-received.raw"
    got = wire_messages(received.read_bytes()) if received.exists() else []
    check(got == CONTROLLERS, "options: notes into hw:0,0 give exactly the expected controllers on hw:0,1",
          f"expected {CONTROLLERS}\n      got      {got}")
    monitor = read(out / "cli-run.out").splitlines()
    check(monitor == MONITOR, "--monitor printed the same controllers", f"{monitor}")
    errors = [l for l in read(out / "cli-run.err").splitlines() if l.startswith("zentrel:")]
    check(errors == STDERR, "stderr: the bindings at start, the ignored channel, settings stored",
          read(out / "cli-run.err"))
    check(read(out / "cli-run-status").strip() == "0", "SIGTERM: exit status 0", read(out / "cli-run-status"))
    wanted = {"midiInput": "VirMIDI 0-0", "midiOutput": "VirMIDI 0-1", "inputChannel": "3", "outputChannel": "8", "baseCC": "40"}
    for name, path in (("while running", out / "cli-while-running.settings"), ("after SIGTERM", out / "cli-after.settings")):
        state = stored_state(path)
        if isinstance(state, dict):
            state.pop("tag", None)
        check(state == wanted, f"the chosen names and numbers are stored ({name})", f"got {state}")

    print("--- the command line: --resend-every through the real sequencer")
    resent = out / "cli-resend.raw"
    got = wire_messages(resent.read_bytes()) if resent.exists() else []
    # The reader opened after the notes' controllers went out: from the first whole picture on,
    # every controller is the next of the twelve states, and only a last picture may be cut.
    start = next((i for i in range(len(got)) if got[i:i + 12] == RESEND_STATES), None)
    check(start is not None and start < 12, "the twelve states arrive as one picture, in class order",
          f"got {got[:30]}")
    if start is not None:
        rest = got[start:]
        whole = len(rest) // 12
        check(rest == (RESEND_STATES * (whole + 1))[:len(rest)], "every later controller is the next state again",
              f"got {rest[:40]}")
        try:
            elapsed_ms = (int(read(out / "cli-resend-end-ns")) - int(read(out / "cli-resend-start-ns"))) / 1e6
        except ValueError:
            elapsed_ms = 0
        pictures = len(got) / 12
        period = elapsed_ms / pictures if pictures else 0
        print(f"      {pictures:.1f} pictures in {elapsed_ms:.0f} ms: one every {period:.0f} ms (asked {RESEND_MS} ms)")
        check(0.5 * RESEND_MS <= period <= 1.5 * RESEND_MS, f"the states come about every {RESEND_MS} ms",
              f"{period:.0f} ms")
    check(read(out / "cli-resend-status").strip() == "0", "--resend-every: SIGTERM ends it with 0", read(out / "cli-resend-status"))
