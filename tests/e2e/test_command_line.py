"""The command line of the real app: commands that only print, wrong command lines, settings given
as options, running without a window and what it says then, and --monitor.

This machine has no MIDI system (no /dev/snd/seq): device options end in "no MIDI system" here;
tests/alsa/cli_checks.py checks them against real devices in the VM."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

from zentrel_e2e import (App, DEFAULT_STATE, EDITOR_ORIGIN, WAIT_SECONDS, Session, TestFailure, check, make_state_block,
                         marked_state_setting, run_tests, stored_state, wait_for, x_tool)

SOURCE_DIR = os.path.dirname (os.path.dirname (os.path.dirname (os.path.abspath (__file__))))
VERSION = "Zentrel 1.0.2"
TRY_HELP = "Try 'zentrel --help' for more information."
NO_MIDI_SYSTEM = "zentrel: no MIDI system: the ALSA sequencer (/dev/snd/seq) cannot be opened"


def run (session, arguments, display=True, extra_env=None):
    """Runs the app to its end; returns (exit status, stdout lines, stderr lines). An argument may
    be bytes; the output must be UTF-8."""
    result = subprocess.run ([session.app_path] + arguments, env=session.environment (display, extra_env),
                             capture_output=True, encoding="utf-8", timeout=WAIT_SECONDS, cwd=session.home,
                             stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout.splitlines(), result.stderr.splitlines()


class Running:
    """The app started with arguments, its stdout and stderr kept apart in files."""

    def __init__ (self, session, arguments, display=True, extra_env=None, prefix=None):
        self.session = session
        index = len (session.apps)
        self.out_path = os.path.join (session.logs, "cli-%d.out" % index)
        self.err_path = os.path.join (session.logs, "cli-%d.err" % index)
        with open (self.out_path, "wb") as out, open (self.err_path, "wb") as err:
            self.process = subprocess.Popen ((prefix or []) + [session.app_path] + arguments, env=session.environment (display, extra_env),
                                             stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=session.home)

        class Tracked:  # so that Session.close() ends it and prints its output on failure
            pass
        tracked = Tracked()
        tracked.process, tracked.pid, tracked.output_path = self.process, self.process.pid, self.err_path
        tracked.is_running = lambda: self.process.poll() is None
        session.apps.append (tracked)

    def stdout (self):
        with open (self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def stderr (self):
        with open (self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def messages (self):
        """The app's own lines on stderr (without the MIDI library's complaints that there is no
        sequencer on this machine)."""
        return [line for line in self.stderr() if line.startswith ("zentrel:")]

    def wait_stderr_line (self, pattern):
        return wait_for (lambda: next ((l for l in self.stderr() if re.search (pattern, l)), None)
                         or self._check_running ("a line on stderr matching %r" % pattern),
                         "a line on stderr matching %r (stderr: %s)" % (pattern, self.stderr()))

    def _check_running (self, what):
        if self.process.poll() is not None:
            raise TestFailure ("app exited with %s while waiting for %s; stderr: %s"
                               % (self.process.returncode, what, self.stderr()))
        return None

    def terminate (self):
        self.process.send_signal (signal.SIGTERM)
        try:
            return self.process.wait (timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise TestFailure ("app still running %ds after SIGTERM" % WAIT_SECONDS)


def settings_bytes (session):
    if not os.path.exists (session.settings_path):
        return None
    with open (session.settings_path, "rb") as f:
        return f.read()


def stored_now (session):
    """The state the app has stored in the file, or None while there is none of its own."""
    try:
        return stored_state (session.settings())
    except (TestFailure, ET.ParseError, OSError):
        return None


def windows_of (session, pid):
    return x_tool (session.display, "xdotool", "search", "--all", "--pid", str (pid), "--name", ".*", check_rc=False).split()


def man_page_options():
    """The options the shipped man page describes, as (short, long, value) from its OPTIONS entries."""
    with open (os.path.join (SOURCE_DIR, "packaging", "zentrel.1"), encoding="utf-8") as f:
        page = f.read()
    section = page.split (".SH OPTIONS\n", 1)[1].split ("\n.SH ", 1)[0]
    entries = re.findall (r"\.TP\n(?:\\fB\\-(\w)\\fR, )?\\fB\\-\\-([\w\\-]+)\\fR(?: \\fI(\w+)\\fR)?\n", section)
    check (entries, "no options found in the man page")
    return [(short or None, name.replace ("\\-", "-"), value or None) for short, name, value in entries]


def test_print_only_commands (app_path):
    """--help and --version print exactly their text on stdout and exit 0, with a display and
    without one, opening no window and writing no settings; --list-devices without a MIDI system
    says so in one line of its own."""
    with Session (app_path) as session:
        code, help_text, errors = run (session, ["--help"])
        check (code == 0, "--help exited with %d" % code)
        check (help_text[0] == "Usage: zentrel [OPTION]...", "--help starts with %r" % help_text[:1])

        # Every option of the man page is in --help, in the same order and form, and no other.
        shown = [re.match (r"  (?:-(\w), )?\s*--([\w-]+)(?: (\w+))?  ", line) for line in help_text]
        shown = [(m.group (1), m.group (2), m.group (3)) for m in shown if m]
        check (shown == man_page_options(), "--help shows options %s, the man page %s" % (shown, man_page_options()))

        cases = [
            (["-h"], True, help_text),
            (["--help"], False, help_text),
            (["--version"], True, [VERSION]),
            (["-V"], False, [VERSION]),
            (["--headless", "--version"], True, [VERSION]),
        ]
        for arguments, display, expected in cases:
            code, out, errors = run (session, arguments, display=display)
            what = "%s (%s display)" % (" ".join (arguments), "with" if display else "no")
            check (code == 0, "%s: exit status %d" % (what, code))
            check (out == expected, "%s: stdout %s" % (what, out[:3]))
            check (errors == [], "%s: stderr %s" % (what, errors))

        # A window would have been found by now: the app has exited and X keeps no trace, so look
        # while one runs long enough to show one if it were going to.
        slow = Running (session, ["--help"])
        check (slow.process.wait (timeout=WAIT_SECONDS) == 0, "--help failed")
        check (not windows_of (session, slow.process.pid), "--help opened a window")

        code, out, errors = run (session, ["--list-devices"])
        check ((code, out, errors) == (1, [], [NO_MIDI_SYSTEM]),
               "--list-devices without a MIDI system: exit %d, stdout %s, stderr %s" % (code, out, errors))
        code, out, errors = run (session, ["-l"], display=False)
        check ((code, errors) == (1, [NO_MIDI_SYSTEM]), "-l without a display: exit %d, stderr %s" % (code, errors))

        check (not os.path.exists (session.settings_path), "a print-only command wrote the settings file")


def test_wrong_command_lines_start_nothing_and_store_nothing (app_path):
    cases = [
        (["--bogus"], 2, "zentrel: unknown option \"--bogus\""),
        (["-x"], 2, "zentrel: unknown option \"-x\""),
        (["--help", "--bogus"], 2, "zentrel: unknown option \"--bogus\""),
        (["extra"], 2, "zentrel: unexpected argument \"extra\""),
        (["--input"], 2, "zentrel: option --input needs a value (NAME)"),
        (["--input-channel"], 2, "zentrel: option --input-channel needs a value (N)"),
        (["--headless=1"], 2, "zentrel: option --headless takes no value"),
        (["--input-channel", "0"], 2, "zentrel: --input-channel takes a number from 1 to 16, not \"0\""),
        (["--input-channel", "17"], 2, "zentrel: --input-channel takes a number from 1 to 16, not \"17\""),
        (["--input-channel", "seven"], 2, "zentrel: --input-channel takes a number from 1 to 16, not \"seven\""),
        (["--output-channel", "0"], 2, "zentrel: --output-channel takes a number from 1 to 16, not \"0\""),
        (["--output-channel=16.5"], 2, "zentrel: --output-channel takes a number from 1 to 16, not \"16.5\""),
        (["--base-cc", "117"], 2, "zentrel: --base-cc takes a number from 0 to 116, not \"117\""),
        (["--base-cc", "-1"], 2, "zentrel: --base-cc takes a number from 0 to 116, not \"-1\""),
        (["--base-cc", ""], 2, "zentrel: --base-cc takes a number from 0 to 116, not \"\""),
        # Device options need the MIDI system; names with spaces and quotes arrive whole.
        (["--input", "My \"Keys\" 'A'"], 1, NO_MIDI_SYSTEM),
        (["--headless", "-o", "Synth Out 1", "--base-cc", "40"], 1, NO_MIDI_SYSTEM),
    ]
    with Session (app_path) as session:
        session.write_settings ({"filterState": marked_state_setting (make_state_block (input_channel=3, output_channel=12, base_cc=40))})
        before = settings_bytes (session)
        for arguments, status, message in cases:
            for display in (True, False):
                what = "%r (%s display)" % (arguments, "with" if display else "no")
                code, out, errors = run (session, arguments, display=display)
                check (code == status, "%s: exit status %d, expected %d; stderr %s" % (what, code, status, errors))
                check (out == [], "%s: stdout %s" % (what, out))
                expected = [message, TRY_HELP] if status == 2 else [message]
                check (errors == expected, "%s: stderr %s, expected %s" % (what, errors, expected))
                check (settings_bytes (session) == before, "%s: the settings file changed" % what)


def test_arguments_that_are_not_utf8 (app_path):
    """Argument bytes that are not UTF-8 (a Latin-1 terminal, a sequence cut at an argument's end,
    an overlong form) are read as the app's own reader reads them: UTF-8 where they are, every
    other byte as the Latin-1 character of its number; an error names the argument so, in one line
    of UTF-8. Read by the framework, a Latin-1 "à" or "À" before a letter, or an overlong zero,
    made it write the rest of the argument past its buffer: the app aborted at start. Also run
    against the AddressSanitizer build of the app (tests/CMakeLists.txt), where any byte read or
    written past an argument's end fails it."""
    def latin1 (text):
        return text.encode ("latin-1")

    cases = [
        ([latin1 ("Clavier à queue, côté gauche, port 1")], 2,
         "zentrel: unexpected argument \"Clavier à queue, côté gauche, port 1\""),
        ([latin1 ("--entrée-à-gauche")], 2, "zentrel: unknown option \"--entrée-à-gauche\""),
        (["--headless", b"--bogus\xf0"], 2, "zentrel: unknown option \"--bogus\u00f0\""),
        (["--input-channel", b"1\xe2\x82"], 2, "zentrel: --input-channel takes a number from 1 to 16, not \"1\u00e2\\x82\""),
        ([b"--base-cc=4\xc0\x80" + b"0" * 40], 2,
         "zentrel: --base-cc takes a number from 0 to 116, not \"4\u00c0\\x80" + "0" * 40 + "\""),
        # A device name: read whole, then the MIDI system is missing here.
        (["--headless", "--output", latin1 ("Sortie à droite du clavier, port 2")], 1, NO_MIDI_SYSTEM),
    ]
    with Session (app_path, with_display=False) as session:
        for arguments, status, message in cases:
            what = repr (arguments)
            code, out, errors = run (session, arguments, display=False)
            check (code == status, "%s: exit status %d, expected %d; stderr %s" % (what, code, status, errors))
            check (out == [], "%s: stdout %s" % (what, out))
            expected = [message, TRY_HELP] if status == 2 else [message]
            check (errors == expected, "%s: stderr %s, expected %s" % (what, errors, expected))
        check (not os.path.exists (session.settings_path), "a wrong command line wrote the settings file")


def test_options_apply_over_the_stored_state_and_are_stored (app_path):
    """Without a display: one line at start, the options' settings in the file within about a
    second (before any quit), and "settings stored" at SIGTERM."""
    with Session (app_path, with_display=False) as session:
        session.write_settings ({"filterState": marked_state_setting (make_state_block (input_channel=5, output_channel=6, base_cc=90))})
        app = Running (session, ["--input-channel", "3", "--base-cc", "40"], display=False)
        app.wait_stderr_line ("running without a window")
        expected = {"midiInput": "", "midiOutput": "", "inputChannel": "3", "outputChannel": "6", "baseCC": "40"}
        wait_for (lambda: stored_now (session) == expected, "the options' settings in the file", timeout=2)
        check (app.terminate() == 0, "exit status %d after SIGTERM" % app.process.returncode)
        check (stored_state (session.settings()) == expected, "stored %s" % stored_state (session.settings()))
        errors = app.messages()
        # Without a MIDI system, listing or choosing devices is no advice: only the settings.
        check (errors == [NO_MIDI_SYSTEM,
                          "zentrel: running without a window; no MIDI input or output is bound; input channel 3, output channel 6, "
                          "controllers 40-51; modes: none; reconnect: off",
                          "zentrel: settings stored"],
               "stderr: %s" % errors)
        check (app.stdout() == [], "stdout: %s" % app.stdout())


def test_headless_with_a_display_and_an_unreachable_display (app_path):
    with Session (app_path) as session:
        session.write_settings ({"filterState": marked_state_setting (make_state_block (output_channel=12))})
        cases = [
            ("--headless with a display", ["--headless"], {}, []),
            ("unreachable display", [], {"DISPLAY": ":97"},
             ["zentrel: cannot reach the display \":97\"; running without a window"]),
        ]
        for name, arguments, env, first in cases:
            app = Running (session, arguments, extra_env=env)
            app.wait_stderr_line ("running without a window;")
            time.sleep (1.0)
            check (not windows_of (session, app.process.pid), "%s: a window was opened" % name)
            check (session.settings()["filterState"].endswith ("~"), "%s: the state was stored although nothing changed" % name)
            check (app.terminate() == 0, "%s: exit status %d" % (name, app.process.returncode))
            check (app.messages() == first + [
                       NO_MIDI_SYSTEM,
                       "zentrel: running without a window; no MIDI input or output is bound; input channel 7, output channel 12, "
                       "controllers 20-31; modes: none; reconnect: off",
                       "zentrel: settings stored"],
                   "%s: stderr %s" % (name, app.messages()))
            check (stored_state (session.settings())["outputChannel"] == "12", "%s: stored %s" % (name, stored_state (session.settings())))
            session.write_settings ({"filterState": marked_state_setting (make_state_block (output_channel=12))})


def test_a_base_reaching_channel_mode_controllers_is_said (app_path):
    """Without a window, a base that puts switches on 120-127 is said at start, in the window's words."""
    with Session (app_path, with_display=False) as session:
        for base, expected in [(108, []),
                               (112, ["zentrel: G#/Ab to B send CC 120-123 (All Sound Off, Reset All Controllers, Local Control, "
                                      "All Notes Off): channel-mode messages, not switches; they can silence or reset the receiver"])]:
            app = Running (session, ["--base-cc", str (base)], display=False)
            app.wait_stderr_line ("running without a window;")
            check (app.terminate() == 0, "%d: exit status %d" % (base, app.process.returncode))
            said = [line for line in app.messages() if "channel-mode" in line]
            check (said == expected, "base %d: stderr %s" % (base, app.messages()))


def test_stored_devices_without_a_midi_system_end_with_status_1 (app_path):
    """Without a window, stored devices that cannot be bound for want of a MIDI system end the app
    with the status the man page gives for it, so that the user unit starts it again; the words
    say what to do. --no-input / --no-output forget a device, and then it runs."""
    with Session (app_path, with_display=False) as session:
        cases = [
            ([], "Keys", "", "the stored MIDI input \"Keys\" cannot be bound without it, so Zentrel stops (exit status 1); "
             "start it again once the sequencer is there (sudo modprobe snd-seq), or forget it with --no-input"),
            (["--reconnect"], "Keys", "Synth", "the stored MIDI input \"Keys\" and output \"Synth\" cannot be bound without it, "
             "so Zentrel stops (exit status 1); start it again once the sequencer is there (sudo modprobe snd-seq), "
             "or forget them with --no-input --no-output"),
            (["--no-input"], "Keys", "Synth", "the stored MIDI output \"Synth\" cannot be bound without it, so Zentrel stops "
             "(exit status 1); start it again once the sequencer is there (sudo modprobe snd-seq), or forget it with --no-output"),
        ]
        for arguments, stored_input, stored_output, message in cases:
            what = repr (arguments)
            session.write_settings ({"filterState": marked_state_setting (make_state_block (midi_input=stored_input, midi_output=stored_output))})
            before = settings_bytes (session)
            code, out, errors = run (session, ["--headless"] + arguments, display=False)
            check (code == 1, "%s: exit status %d; stderr %s" % (what, code, errors))
            check (errors == [NO_MIDI_SYSTEM, "zentrel: " + message], "%s: stderr %s" % (what, errors))
            check (settings_bytes (session) == before, "%s: the settings file changed" % what)

        # Both forgotten: it runs, and stores them as forgotten.
        session.write_settings ({"filterState": marked_state_setting (make_state_block (midi_input="Keys", midi_output="Synth"))})
        app = Running (session, ["--no-input", "--no-output"], display=False)
        app.wait_stderr_line ("running without a window;")
        check (app.terminate() == 0, "exit status %d after SIGTERM" % app.process.returncode)
        check (stored_state (session.settings()) == DEFAULT_STATE, "stored %s" % stored_state (session.settings()))


def test_every_switch_can_be_undone_and_reconnect_is_stored (app_path):
    """The modes and reconnect given on the command line are stored, the start line names them,
    and their --no- forms take them back; of a switch and its --no- form the last one counts."""
    def start_line_and_stored (session, arguments):
        app = Running (session, arguments, display=False)
        line = app.wait_stderr_line ("running without a window;")
        check (app.terminate() == 0, "%s: exit status %d" % (arguments, app.process.returncode))
        settings = session.settings()
        return line, stored_state (settings), settings.get ("reconnectDevices")

    with Session (app_path, with_display=False) as session:
        cases = [
            (["--count-held", "--tap", "--no-tap", "--obey-all-notes-off", "--reconnect", "--input-channel", "3"],
             "input channel 3, output channel 8, controllers 20-31; modes: count-held, obey-all-notes-off; reconnect: on",
             dict (DEFAULT_STATE, inputChannel="3", countHeld="1", obeyAllNotesOff="1"), "1"),
            # Stored: a plain start keeps them.
            ([], "input channel 3, output channel 8, controllers 20-31; modes: count-held, obey-all-notes-off; reconnect: on",
             dict (DEFAULT_STATE, inputChannel="3", countHeld="1", obeyAllNotesOff="1"), "1"),
            (["--no-count-held", "--no-obey-all-notes-off", "--no-any-channel", "--no-reconnect", "--any-channel", "--tap"],
             "input channel 3, output channel 8, controllers 20-31; modes: any-channel, tap; reconnect: off",
             dict (DEFAULT_STATE, inputChannel="3", anyChannel="1", tapMapping="1"), None),
            (["--no-any-channel", "--no-tap"],
             "input channel 3, output channel 8, controllers 20-31; modes: none; reconnect: off",
             dict (DEFAULT_STATE, inputChannel="3"), None),
        ]
        for arguments, described, state, reconnect in cases:
            line, stored, stored_reconnect = start_line_and_stored (session, arguments)
            check (line.endswith (" is bound; " + described), "%s: start line %r" % (arguments, line))
            check (stored == state, "%s: stored %s" % (arguments, stored))
            check (stored_reconnect == reconnect, "%s: reconnectDevices is %r" % (arguments, stored_reconnect))


def test_window_with_options_and_monitor (app_path):
    """With a window: options show and are stored at once; --monitor prints what the mapping
    buttons send; nothing is said on stderr but that there is no MIDI system (none here)."""
    with Session (app_path) as session:
        app_process = Running (session, ["--monitor", "--output-channel", "12", "--base-cc", "40"])
        app = App (session, app_process.process, app_process.err_path)
        app.wait_window()
        expected = dict (DEFAULT_STATE, outputChannel="12", baseCC="40")
        wait_for (lambda: stored_now (session) == expected, "the options' settings in the file", timeout=2)

        # The mapping buttons C (first row, first column) and D (third column): clicked, each sends "on".
        for column in (0, 2):
            app.click (EDITOR_ORIGIN[0] + 27 + column * 75 + 35, EDITOR_ORIGIN[1] + 251 + 17)
        lines = wait_for (lambda: app_process.stdout() if len (app_process.stdout()) >= 2 else None, "two monitor lines")
        check (lines == ["C on -> CC 40 = 127 (ch 12)", "D on -> CC 42 = 127 (ch 12)"], "monitor printed %s" % lines)

        app.click_close_button()
        check (app.wait_exit() == 0, "exit status %s" % app.process.returncode)
        check (stored_state (session.settings()) == expected, "stored %s" % stored_state (session.settings()))
        check (app_process.messages() == [NO_MIDI_SYSTEM], "stderr with a window: %s" % app_process.messages())


def test_without_a_display_no_x_server_is_asked (app_path):
    """Without DISPLAY the app never connects to an X server, from start to exit: not for a command
    line it refuses or only prints for, nor running without a window. The framework falls back to
    display :0 when DISPLAY is not set, and a process connected to a server that then goes away is
    ended by the X library with status 1 (the app once did so at every exit, whenever a server on
    :0 was shut down meanwhile)."""
    def in_own_network (count_path):
        # The abstract socket name of display :0 is the listener's alone in a network namespace of its own.
        command = shutil.which ("unshare")
        for unshare in ([command, "-rn"], [command, "-n"]) if command else ():
            if subprocess.run (unshare + ["true"], capture_output=True).returncode == 0:
                return unshare + [sys.executable, os.path.join (SOURCE_DIR, "tests", "e2e", "display_zero_listener.py"), count_path, "--"]
        raise TestFailure ("cannot make a network namespace with unshare (-rn or -n): this test needs one")

    cases = [
        (["--bogus"], 2, None),
        (["--help"], 0, None),
        (["--headless"], 0, "running without a window;"),
        ([], 0, "running without a window;"),
    ]
    with Session (app_path, with_display=False) as session:
        for index, (arguments, status, running_line) in enumerate (cases):
            count_path = os.path.join (session.logs, "x-connections-%d" % index)
            app = Running (session, arguments, display=False, prefix=in_own_network (count_path))
            if running_line is not None:
                app.wait_stderr_line (running_line)
                code = app.terminate()
            else:
                code = app.process.wait (timeout=WAIT_SECONDS)
            check (code == status, "%s: exit status %d, expected %d; stderr %s" % (arguments, code, status, app.stderr()))
            with open (count_path) as f:
                connections = int (f.read())
            check (connections == 0, "%s: %d connections to display :0 without a DISPLAY" % (arguments, connections))


if __name__ == "__main__":
    run_tests ([test_print_only_commands, test_wrong_command_lines_start_nothing_and_store_nothing, test_arguments_that_are_not_utf8,
                test_options_apply_over_the_stored_state_and_are_stored, test_headless_with_a_display_and_an_unreachable_display,
                test_stored_devices_without_a_midi_system_end_with_status_1, test_a_base_reaching_channel_mode_controllers_is_said,
                test_window_with_options_and_monitor, test_every_switch_can_be_undone_and_reconnect_is_stored,
                test_without_a_display_no_x_server_is_asked])
