"""The outputs beside the controllers in the real app, without a window: OSC to a receiver on the
loopback (a UDP socket of the test's own, its datagrams decoded here), the periodic resend, the
settings stored and undone, and a target that cannot be used stopping the app with status 2.

This machine has no MIDI system: the states sent are those of no note held, every period;
tests/alsa/ plays notes through the real sequencer in the VM."""

import os
import socket
import struct

from zentrel_e2e import DEFAULT_STATE, WAIT_SECONDS, Session, TestFailure, check, run_tests, stored_state, wait_for
from test_command_line import Running, run, settings_bytes, stored_now


def osc_string (data, offset):
    end = data.index (b"\0", offset)
    return data[offset:end].decode ("utf-8"), (end + 4) & ~3


def decode (datagram):
    """One plain OSC message as "PATH TYPES ARGUMENTS"; a bundle as "(bundle)"."""
    if datagram.startswith (b"#bundle"):
        return "(bundle)"
    path, offset = osc_string (datagram, 0)
    types, offset = osc_string (datagram, offset)
    text = [path, types.lstrip (",")]
    for kind in types.lstrip (","):
        if kind == "i":
            text.append (str (struct.unpack_from (">i", datagram, offset)[0]))
            offset += 4
        elif kind == "s":
            value, offset = osc_string (datagram, offset)
            text.append (value)
        else:
            text.append ("?")
    return " ".join (text)


class Receiver:
    def __init__ (self):
        self.socket = socket.socket (socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind (("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def receive (self, count):
        self.socket.settimeout (WAIT_SECONDS)
        return [decode (self.socket.recv (2048)) for _ in range (count)]

    def close (self):
        self.socket.close()


def nothing_held (prefix):
    return ["%s/pc/%d i 0" % (prefix, n) for n in range (12)] + ["%s/set i 0" % prefix, "%s/chord s " % prefix]


def test_osc_and_resend_are_sent_stored_and_undone (app_path):
    receiver = Receiver()
    target = "127.0.0.1:%d" % receiver.port
    try:
        with Session (app_path, with_display=False) as session:
            app = Running (session, ["--headless", "--osc", target, "--osc-prefix", "/e2e", "--resend-every", "100", "--show-chord"],
                           display=False)
            app.wait_stderr_line ("sending OSC to %s under \"/e2e\"" % target)
            # Every period the whole state, in order, as plain messages.
            received = receiver.receive (28)
            check (received == nothing_held ("/e2e") * 2, "received %s" % received)
            check (app.terminate() == 0, "exit status after SIGTERM; stderr %s" % app.stderr())
            expected = dict (DEFAULT_STATE, oscTarget=target, oscPrefix="/e2e", resendEveryMs="100", showChord="1")
            check (stored_state (session.settings()) == expected, "stored %s" % stored_state (session.settings()))

            # Plain zentrel comes back with them.
            app = Running (session, ["--headless"], display=False)
            app.wait_stderr_line ("sending OSC to")
            received = receiver.receive (14)
            check (received == nothing_held ("/e2e"), "received again %s" % received)
            check (app.terminate() == 0, "exit status after SIGTERM")

            # Undone, the stored block is the one of a build without them.
            app = Running (session, ["--headless", "--no-osc", "--no-resend", "--no-show-chord"], display=False)
            try:
                wait_for (lambda: stored_now (session) == DEFAULT_STATE, "the default state stored again")
            except Exception:
                raise TestFailure ("stored %s, not the default state" % stored_now (session))
            check (app.terminate() == 0, "exit status after SIGTERM")
            check (not any ("OSC" in line for line in app.stderr()), "OSC named with it off: %s" % app.stderr())
            receiver.socket.settimeout (0.3)
            try:
                late = decode (receiver.socket.recv (2048))
            except socket.timeout:
                late = None
            check (late is None, "a message after OSC was switched off: %s" % late)
    finally:
        receiver.close()


def test_a_target_that_cannot_be_used_is_status_2_with_one_line (app_path):
    cases = [
        (["--osc", "127.0.0.1"], "zentrel: --osc \"127.0.0.1\": "),
        (["--osc", "localhost:70000"], "zentrel: --osc \"localhost:70000\": "),
        (["--osc", "no-such-host.invalid:7700"], "zentrel: --osc \"no-such-host.invalid:7700\": The OSC host 'no-such-host.invalid' cannot be found"),
        (["--osc", "127.0.0.1:7700", "--osc-prefix", "lights"], "zentrel: --osc-prefix \"lights\": "),
        (["--resend-every", "0"], "zentrel: --resend-every takes a number from 1 to 60000, not \"0\""),
    ]
    with Session (app_path, with_display=False) as session:
        for arguments, start in cases:
            code, out, errors = run (session, ["--headless"] + arguments, display=False)
            check (code == 2, "%s: exit status %d" % (arguments, code))
            check (out == [], "%s: stdout %s" % (arguments, out))
            own = [line for line in errors if line.startswith ("zentrel:")]
            check (len (own) >= 1 and own[0].startswith (start), "%s: stderr %s" % (arguments, errors))
            check (settings_bytes (session) is None, "%s: a settings file was written" % arguments)


if __name__ == "__main__":
    run_tests ([test_osc_and_resend_are_sent_stored_and_undone, test_a_target_that_cannot_be_used_is_status_2_with_one_line])
