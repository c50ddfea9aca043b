"""Host side of guest_reconnect.sh: the settings files its phases start from, and the checks of
what they left. run_in_vm.py calls prepare() before the VM boots and verify() afterwards, and
passes its own helpers in (check, settings text, state blocks, stored state, wire messages)."""
import re
import shutil
from pathlib import Path

HERE = Path(__file__).resolve().parent

# Every phase but the last starts in reconnect mode, from the settings file's preference.
PHASE_DEVICES = {
    "reconnect-through.settings": ("VirMIDI 0-0", "Midi Through Port-0"),
    "reconnect-card.settings": ("VirMIDI 0-0", "VirMIDI 0-1"),
    "reconnect-dump.settings": ("VirMIDI 0-0", "aseqdump"),
}

CONTROL = re.compile(r"Control change\s+(\d+), controller (\d+), value (\d+)")


def prepare(stage, settings_file, state_block):
    shutil.copy2(HERE / "guest_reconnect.sh", stage / "guest_reconnect.sh")
    for name, (midi_input, midi_output) in PHASE_DEVICES.items():
        text = settings_file(state_block(midi_input, midi_output))
        text = text.replace("</PROPERTIES>", '  <VALUE name="reconnectDevices" val="1"/>\n</PROPERTIES>')
        (stage / "settings" / name).write_text(text)


def controllers_dumped(path):
    """(channel 1..16, controller, value) of every controller aseqdump printed."""
    if not path.exists():
        return []
    return [(int(c) + 1, int(n), int(v)) for c, n, v in CONTROL.findall(path.read_text(errors="replace"))]


def twelve_states(lit):
    return [(8, 20 + p, 127 if p in lit else 0) for p in range(12)]


def read(path, default="missing"):
    return path.read_text().strip() if path.exists() else default


def verify(out, check, stored_state, wire_messages, sequencer_links):
    def exited_and_stored(phase, midi_input, midi_output):
        status = read(out / f"{phase}-exit-status")
        check(status == "0", f"{phase}: SIGTERM ends the app with status 0", f"got {status}")
        state = stored_state(out / f"{phase}-after.settings")
        check(isinstance(state, dict) and (state.get("midiInput"), state.get("midiOutput")) == (midi_input, midi_output),
              f"{phase}: the stored state names {midi_input!r} and {midi_output!r}", f"got {state}")

    def received_after_replug(phase, expected):
        raw = out / f"{phase}-received.raw"
        got = wire_messages(raw.read_bytes()) if raw.exists() else []
        # The twelve states sent when the output came back reach the raw side only if its
        # reader was open by then; it is opened after the bind, so normally they are gone.
        all_off = ["B7 %02X 00" % (20 + p) for p in range(12)]
        check(got == expected or got == all_off + expected,
              f"{phase}: the card's new port gives exactly {expected}", f"got {got}")

    probes = {}

    def replug_seconds(phase):
        """Seconds from the card's ports being seen again to the app's binding being seen."""
        times = read(out / f"{phase}-replug-times", "")
        if not times:
            return None
        back, bound, probe_start, probe_end = (float(t) for t in times.split())
        probes[phase] = probe_end - probe_start
        return bound - back

    def within_a_second(phase, seconds):
        # The guest sees a binding only as often as it can look at the sequencer's clients: from
        # a few hundred milliseconds to seconds per look under emulation on a busy host. So the
        # binding counts as prompt when it was seen within a second plus one look.
        return seconds is not None and seconds <= 1.0 + probes.get(phase, 0.0)

    print("--- reconnect on: the card goes while C and E are held; the output (Midi Through) stays")
    got = controllers_dumped(out / "rc-through-dump.txt")
    expected = [(8, 20, 127), (8, 24, 127), (8, 20, 0), (8, 24, 0), (8, 22, 127), (8, 22, 0)]
    check(got == expected, "held classes released when the input went; notes after the replug heard",
          f"expected {expected}\n      got      {got}")
    unplugged = out / "rc-through-unplugged-clients.txt"
    check(unplugged.exists() and '"VirMIDI 0-0"' not in unplugged.read_text(), "the card's ports were gone")
    seconds = replug_seconds("rc-through")
    check(within_a_second("rc-through", seconds), "the input was bound again within a second (and one look)",
          f"took {seconds}")
    exited_and_stored("rc-through", "VirMIDI 0-0", "Midi Through Port-0")

    print("--- reconnect on: both devices on the card, unplugged and plugged in while the app runs")
    got = wire_messages((out / "rc-card-before-received.raw").read_bytes()) if (out / "rc-card-before-received.raw").exists() else []
    check(got == ["B7 14 7F"], "before the unplug: C gives its controller", f"got {got}")
    received_after_replug("rc-card-after", ["B7 16 7F", "B7 16 00"])
    clients = out / "rc-card-replugged-clients.txt"
    readers = sequencer_links(clients, "VirMIDI 0-0")["Connecting To"]
    writers = sequencer_links(clients, "VirMIDI 0-1")["Connected From"]
    check(len(readers) == 1 and len(writers) == 1, "after the replug the app reads VirMIDI 0-0 and writes VirMIDI 0-1",
          f"readers {readers}, writers {writers}")
    card_seconds = replug_seconds("rc-card")
    check(within_a_second("rc-card", card_seconds), "both directions bound again within a second (and one look)",
          f"took {card_seconds}")
    exited_and_stored("rc-card", "VirMIDI 0-0", "VirMIDI 0-1")

    print("--- reconnect on: the output (aseqdump) ends and starts again while C and E are held")
    first = controllers_dumped(out / "rc-dump-first.txt")
    check(first == [(8, 20, 127), (8, 24, 127)], "the first receiver got C and E", f"got {first}")
    second = controllers_dumped(out / "rc-dump-second.txt")
    # D was played while the output was away; it is normally handled before the output returns,
    # else its own controller follows the twelve states.
    expected_now = twelve_states({0, 2, 4}) + [(8, 20, 0)]
    expected_late = twelve_states({0, 4}) + [(8, 22, 127), (8, 20, 0)]
    check(second in (expected_now, expected_late), "the returned output got the twelve states, then the next change",
          f"expected {expected_now}\n      got      {second}")
    exited_and_stored("rc-dump", "VirMIDI 0-0", "aseqdump")

    print("--- --reconnect: the app starts while the card is absent, then the card comes")
    log = read(out / "rc-absent-app.log", "")
    check('MIDI input "VirMIDI 0-0" is not present; waiting for it' in log
          and 'MIDI output "VirMIDI 0-1" is not present; waiting for it' in log,
          "the app says on stderr that it waits for both devices", log[-400:])
    absent = out / "rc-absent-clients.txt"
    check(absent.exists() and '"Zentrel device watcher"' in absent.read_text() and '"VirMIDI 0-0"' not in absent.read_text(),
          "the app watched the devices while the card was absent")
    absent_seconds = replug_seconds("rc-absent")
    check(within_a_second("rc-absent", absent_seconds), "both devices bound within a second (and one look) of the card's coming",
          f"took {absent_seconds}")
    received_after_replug("rc-absent", ["B7 1D 7F", "B7 1D 00"])
    exited_and_stored("rc-absent", "VirMIDI 0-0", "VirMIDI 0-1")

    print("--- reconnect off: an unplug and replug leaves the app running and unbound")
    check(sequencer_links(out / "rc-off-clients.txt", "VirMIDI 0-0")["Connecting To"] == [],
          "the returned card is not bound without reconnect mode")
    exited_and_stored("rc-off", "VirMIDI 0-0", "VirMIDI 0-1")

    on, off = read(out / "rc-card-on-idle", ""), read(out / "rc-card-off-idle", "")
    for name, seconds in (("replug with the app running (input only)", seconds), ("replug, both directions", card_seconds),
                          ("start with the card absent", absent_seconds)):
        print(f"      {name}: bound {seconds:.2f} s after the card's ports were back" if seconds is not None
              else f"      {name}: not measured")
    if probes:
        print(f"      (one look at the bindings took {min(probes.values()):.2f} to {max(probes.values()):.2f} s in the guest)")
    if on and off:
        (on_ticks, hz, span), (off_ticks, _, _) = on.split(), off.split()
        print(f"      idle CPU over {span} s, bound to the card: reconnect on {int(on_ticks) / int(hz):.2f} s,"
              f" off {int(off_ticks) / int(hz):.2f} s")
