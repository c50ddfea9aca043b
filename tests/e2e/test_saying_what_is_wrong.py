"""What the app says when something outside it is wrong: no MIDI system, a settings file that
cannot be written or read, and a second copy running on the same settings file."""

import os
import re
import shutil

from test_command_line import NO_MIDI_SYSTEM, Running
from zentrel_e2e import (DEFAULT_STATE, EDITOR_ORIGIN, App, Session, TestFailure, check, close_colour, has_midi_system,
                         make_raw_state_block, make_state_block, marked_state_setting, read_settings, render_editor,
                         run_tests, stored_state, wait_for)

# The two device pickers in the editor (x, y, width, height).
DEVICE_BOXES = {"MIDI input box": (115, 81, 200, 30), "MIDI output box": (115, 121, 200, 30)}


def clearly_differing_pixels (window_image, reference, region):
    """Pixels of an editor region that differ by more than the level or two that a box's
    anti-aliased corners vary by when it is repainted on its own."""
    x, y, width, height = region
    dx, dy = EDITOR_ORIGIN
    return sum (1 for py in range (y, y + height) for px in range (x, x + width)
                if not close_colour (window_image.at (dx + px, dy + py), reference.at (px, py), tolerance=4))


def without_root_powers (session):
    """A command prefix that runs the app without root's power to write through permissions."""
    if os.geteuid() != 0:
        return []
    return [shutil.which ("setpriv"), "--bounding-set", "-dac_override,-dac_read_search", "--"]


def test_the_window_names_a_missing_midi_system (app_path):
    """The empty device pickers draw as the editor does for this machine's MIDI system, which
    differs from the other case; without a MIDI system stderr says so in the command line's words."""
    with Session (app_path) as session:
        app_process = Running (session, [])
        app = App (session, app_process.process, app_process.err_path)
        app.wait_window()
        present = has_midi_system()
        expected = render_editor (session, "this machine")
        other = render_editor (session, "the other case", midi_system=not present)
        counts = {}

        def same():
            image = app.screenshot()
            counts.update ((name, clearly_differing_pixels (image, expected, region)) for name, region in DEVICE_BOXES.items())
            return image if not any (counts.values()) else None
        try:
            image = wait_for (same, "the device pickers as rendered for this machine")
        except TestFailure as failure:
            raise TestFailure ("%s; differing pixels per box: %s" % (failure, counts)) from None
        for name, region in DEVICE_BOXES.items():
            check (clearly_differing_pixels (image, other, region) > 100, "the %s looks the same with and without a MIDI system" % name)

        app.click_close_button()
        check (app.wait_exit() == 0, "exit status %s" % app.process.returncode)
        check (app_process.messages() == ([] if present else [NO_MIDI_SYSTEM]), "stderr: %s" % app_process.messages())


def test_store_failures_are_said_at_once (app_path):
    # A folder where the settings file should be: with a window, said on stderr and in an alert at
    # once; stored as soon as the folder is gone, and said again.
    with Session (app_path) as session:
        os.makedirs (session.settings_path)
        app_process = Running (session, ["--base-cc", "40"])
        app = App (session, app_process.process, app_process.err_path)
        app.wait_window()
        failure = "zentrel: could not store the settings in %s: Is a directory" % session.settings_path
        app_process.wait_stderr_line ("^%s$" % re.escape (failure))
        alert = session.wait_window_titled ("Settings not stored")
        app.dismiss_alert (alert)

        os.rmdir (session.settings_path)
        app_process.wait_stderr_line ("^%s$" % re.escape ("zentrel: settings stored again in " + session.settings_path))
        check (stored_state (session.settings()) == dict (DEFAULT_STATE, baseCC="40"), "stored %s" % stored_state (session.settings()))
        # The window, which said they were not stored, says that they are.
        app.dismiss_alert (session.wait_window_titled ("Settings stored again"))
        app.click_close_button()
        check (app.wait_exit() == 0, "exit status %s" % app.process.returncode)
        check (app_process.messages().count (failure) == 1, "the failure was said %d times" % app_process.messages().count (failure))

    # A folder that cannot be written to, without a window: said at start, not only at the end.
    with Session (app_path, with_display=False) as session:
        os.makedirs (os.path.dirname (session.settings_path))
        os.chmod (os.path.dirname (session.settings_path), 0o555)
        app = Running (session, ["--base-cc", "40"], display=False, prefix=without_root_powers (session))
        failure = "zentrel: could not store the settings in %s: Permission denied" % session.settings_path
        app.wait_stderr_line ("^%s$" % re.escape (failure))
        check (app.terminate() == 0, "exit status %d" % app.process.returncode)
        check (app.messages()[-1] == failure, "stderr at the end: %s" % app.messages())
        check (not os.path.exists (session.settings_path), "a settings file appeared")


def test_an_unreadable_settings_file_is_kept_and_said (app_path):
    garbage = b"\x00\x01 half a settings file <PROPERTIES><VALUE name=\"filterState\" val=\"12"
    with Session (app_path, with_display=False) as session:
        copies = [session.settings_path + ".unreadable", session.settings_path + ".unreadable.2"]
        for copy in copies:
            os.makedirs (os.path.dirname (session.settings_path), exist_ok=True)
            with open (session.settings_path, "wb") as f:
                f.write (garbage)
            app = Running (session, [], display=False)
            app.wait_stderr_line ("running without a window;")
            check (app.terminate() == 0, "exit status %d" % app.process.returncode)
            expected = ("zentrel: the settings file %s cannot be read (it is damaged or empty); its bytes are kept in %s; "
                        "starting with the default settings" % (session.settings_path, copy))
            check (app.messages()[0] == expected, "stderr: %s" % app.messages())
            with open (copy, "rb") as f:
                check (f.read() == garbage, "%s does not hold the unreadable bytes" % copy)
            check (stored_state (session.settings()) == DEFAULT_STATE, "stored %s" % stored_state (session.settings()))
        with open (copies[0], "rb") as f:
            check (f.read() == garbage, "the first copy was overwritten")

    # With a window, an alert says it too.
    with Session (app_path) as session:
        os.makedirs (os.path.dirname (session.settings_path))
        with open (session.settings_path, "wb") as f:
            f.write (b"")
        app = session.launch()
        alert = session.wait_window_titled ("Settings not read")
        app.dismiss_alert (alert)
        app.wait_window()
        app.click_close_button()
        check (app.wait_exit() == 0, "exit status %s" % app.process.returncode)
        check (os.path.exists (session.settings_path + ".unreadable"), "no copy of the empty file")
        read_settings (session.settings_path)


def test_a_second_copy_is_told_that_the_settings_file_is_shared (app_path):
    notice = ("zentrel: another copy of Zentrel is running; the copies share the settings file %s, "
              "and the last one to store its settings wins")
    with Session (app_path, with_display=False) as session:
        first = Running (session, [], display=False)
        first.wait_stderr_line ("running without a window;")
        second = Running (session, ["--base-cc", "40"], display=False)
        second.wait_stderr_line ("running without a window;")
        check (second.terminate() == 0 and first.terminate() == 0, "exit statuses %s" % [first.process.returncode, second.process.returncode])
        check (notice % session.settings_path in second.messages(), "the second copy said: %s" % second.messages())
        check (not any (line.startswith ("zentrel: another copy") for line in first.messages()), "the first copy said: %s" % first.messages())

        # Alone again, nothing is said.
        third = Running (session, [], display=False)
        third.wait_stderr_line ("running without a window;")
        check (third.terminate() == 0, "exit status %d" % third.process.returncode)
        check (not any (line.startswith ("zentrel: another copy") for line in third.messages()), "a lone copy said: %s" % third.messages())


UNUSUAL_LINES = [
    "input channel 99 is outside 1-16: no note is followed",
    "output channel 0 is outside 1-16: the controllers go out on channel 1",
    "base CC 500 is outside 0-116: the controllers sent are CC 116-127 (the number's low 7 bits)",
]
OTHER_KIND_LINE = ("it is the state of another kind (\"OtherSynth\"), not of Zentrel: what Zentrel does not know was "
                   "ignored, and every setting it lacks took its initial value")


def test_unusual_values_loaded_are_said (app_path):
    """Values outside the pickers' ranges, and a state of another program, load as they are and are
    said: at start on stderr without a window and in an alert with one, and after Load in an alert.
    A usual state says nothing."""
    unusual = make_state_block (input_channel=99, output_channel=0, base_cc=500)
    other = make_raw_state_block ('<OtherSynth volume="3" preset="Pad"/>')
    with Session (app_path, with_display=False) as session:
        for block, lines in [(unusual, UNUSUAL_LINES), (other, [OTHER_KIND_LINE]), (make_state_block (input_channel=3), [])]:
            session.write_settings ({"filterState": marked_state_setting (block)})
            app = Running (session, [], display=False)
            app.wait_stderr_line ("running without a window;")
            check (app.terminate() == 0, "exit status %d" % app.process.returncode)
            said = [line for line in app.messages() if line.startswith ("zentrel: the stored settings: ")]
            check (said == ["zentrel: the stored settings: " + line for line in lines], "stderr: %s" % app.messages())
        stored = stored_state (session.settings())
        check (stored["inputChannel"] == "3", "stored %s" % stored)

    with Session (app_path) as session:
        session.write_settings ({"filterState": marked_state_setting (unusual)})
        app = session.launch()
        app.dismiss_alert (session.wait_window_titled ("Unusual settings loaded"))
        app.wait_window()
        # Loaded as they are: the processor's rule stays.
        state_file = os.path.join (session.home, "other.zentrel")
        with open (state_file, "wb") as f:
            f.write (other)
        app.choose_menu_item (3)
        app.choose_file ("Load a saved state", state_file)
        app.dismiss_alert (session.wait_window_titled ("Unusual settings loaded"))
        app.click_close_button()
        check (app.wait_exit() == 0, "exit status %s" % app.process.returncode)
        check (stored_state (session.settings()) == DEFAULT_STATE, "another kind's state gives the initial settings: %s"
               % stored_state (session.settings()))


if __name__ == "__main__":
    run_tests ([test_the_window_names_a_missing_midi_system, test_store_failures_are_said_at_once,
                test_an_unreadable_settings_file_is_kept_and_said, test_a_second_copy_is_told_that_the_settings_file_is_shared,
                test_unusual_values_loaded_are_said])
