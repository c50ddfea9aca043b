"""Host side of the "modes" phase in the VM (tests/alsa/guest_modes.sh): the real app with
held-note counting and any input channel, against a real ALSA sequencer. Called from run_in_vm.py."""

import shutil
from pathlib import Path

HERE = Path(__file__).resolve().parent

# Input channel 7, output channel 8, base controller 20. With both modes on, C held on channels 1
# and 2 stays on until both are released, and E on channel 3 marks the time in between; without
# counting C would go off at the first release, without any channel nothing would be tracked.
NOTES = "90 3C 64 91 48 64 80 3C 40 92 40 64 81 48 40 82 40 00"
EXPECTED = ["B7 14 7F", "B7 18 7F", "B7 14 00", "B7 18 00"]

# What the app is started with.
ARGUMENTS = "--count-held --any-channel"


def stage(folder, settings_file, state_block):
    """Writes the phase's script and inputs into the VM's shared folder."""
    shutil.copy2(HERE / "guest_modes.sh", folder / "guest_modes.sh")
    (folder / "settings" / "modes.settings").write_text(settings_file(state_block("VirMIDI 0-0", "VirMIDI 0-1")))
    (folder / "modes-args").write_text(ARGUMENTS)
    (folder / "modes-notes.hex").write_text(NOTES)
    # The sequencer writes in running status: the last controller may come without its status byte.
    (folder / "modes-last.hex").write_text(EXPECTED[-1].split(" ", 1)[1])


def verify(out, check, wire_messages, stored_state):
    print("--- the app with " + ARGUMENTS + ", notes on channels 1, 2 and 3")
    received = out / "modes-received.raw"
    got = wire_messages(received.read_bytes()) if received.exists() else []
    check(got == EXPECTED, "hw:0,1 gave exactly the controllers of counted notes on any channel",
          f"expected {EXPECTED}\n      got      {got}")
    status = (out / "modes-exit-status").read_text().strip() if (out / "modes-exit-status").exists() else "missing"
    check(status == "0", "SIGTERM: the app exits with status 0", f"got {status}")
    state = stored_state(out / "modes-after.settings")
    check(isinstance(state, dict) and state.get("countHeld") == "1" and state.get("anyChannel") == "1"
          and "obeyAllNotesOff" not in state and "tapMapping" not in state,
          "the stored state carries the two modes given on the command line", f"got {state}")
