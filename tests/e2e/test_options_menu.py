"""The Options menu of the window: its items, reset, and saving and loading state files through
the framework's own file choosers, including the two error alerts."""

import os
import random
import shutil
import signal

from zentrel_e2e import (DEFAULT_STATE, EXAMPLE_STATE, Session, check, make_state_block, parse_state_block, render_editor,
                         run_tests, stored_state, wait_for)


MENU = [(1, "Audio/MIDI Settings"), (2, "Save current state"), (3, "Load a saved state"), (10, "Audio/MIDI Settings")]


def start_with_stored_state (session, command=None):
    session.store_example_state()
    app = session.launch (command=command)
    app.wait_window()
    return app


def close (app):
    app.click_close_button()
    check (app.wait_exit() == 0, "exit status %s after the close button" % app.process.returncode)


def test_menu_items_in_order (app_path):
    # The framework's four items, Zentrel's three (test_switch_menu.py), the Lights and visuals
    # submenu and the Playing submenu (test_playing_menu.py): the tenth step down wraps to the first. The fourth (reset) has its
    # own test.
    with Session (app_path) as session:
        app = session.launch()
        app.wait_window()
        for position, title in MENU:
            app.choose_menu_item (position)
            dialog = session.wait_window_titled (title)
            app.send_keys (dialog, "Escape")
            wait_for (lambda: dialog not in session.find_windows ("^%s$" % title), "%r to close on Escape" % title)
        close (app)


def test_reset_to_default_state (app_path):
    with Session (app_path) as session:
        app = start_with_stored_state (session)
        app.choose_menu_item (4)
        # The reset's default settings reach the file at once, as every change of a setting does.
        wait_for (lambda: "filterState" in session.settings() and not session.settings()["filterState"].endswith ("~")
                  and stored_state (session.settings()) == DEFAULT_STATE, "the default state in the file", timeout=5)
        close (app)
        check (stored_state (session.settings()) == DEFAULT_STATE, "stored after reset: %s" % stored_state (session.settings()))


def test_save_and_load_round_trip (app_path):
    with Session (app_path) as session:
        path = os.path.join (session.home, "states", "mine.zentrel")
        os.mkdir (os.path.dirname (path))
        app = start_with_stored_state (session)

        app.choose_menu_item (2)
        app.choose_file ("Save current state", path)
        with open (path, "rb") as f:
            check (parse_state_block (f.read()) == EXAMPLE_STATE, "the saved file does not hold the running state")

        app.choose_menu_item (4)      # back to the defaults, so that loading has something to change
        app.choose_menu_item (3)
        app.choose_file ("Load a saved state", path)
        close (app)

        settings = session.settings()
        check (stored_state (settings) == EXAMPLE_STATE, "stored after loading: %s" % stored_state (settings))
        check (settings.get ("lastStateFile") == path, "lastStateFile is %r" % settings.get ("lastStateFile"))


def test_save_and_load_errors_show_alerts (app_path):
    # Root reads and writes through any permission bits: run the app without that power.
    with Session (app_path) as session:
        command = [session.app_path]
        if os.geteuid() == 0:
            command[:0] = [shutil.which ("setpriv"), "--bounding-set", "-dac_override,-dac_read_search", "--"]
        locked = os.path.join (session.home, "locked")
        os.mkdir (locked)
        os.chmod (locked, 0o555)
        unreadable = os.path.join (session.home, "unreadable.zentrel")
        with open (unreadable, "wb") as f:
            f.write (make_state_block (input_channel=1))
        os.chmod (unreadable, 0)

        app = start_with_stored_state (session, command)

        app.choose_menu_item (2)
        app.choose_file ("Save current state", os.path.join (locked, "state.zentrel"))
        alert = session.wait_window_titled ("Error whilst saving")
        check (not os.path.exists (os.path.join (locked, "state.zentrel")), "a file appeared in the locked folder")
        app.dismiss_alert (alert)

        app.choose_menu_item (3)
        app.choose_file ("Load a saved state", unreadable)
        session.wait_window_titled ("Error whilst loading")

        # A quit request while the alert is open dismisses it and still stores the state, which the
        # failed load left unchanged.
        app.send_signal (signal.SIGTERM)
        check (app.wait_exit() == 0, "exit status %s after SIGTERM with an alert open" % app.process.returncode)
        settings = session.settings()
        check (stored_state (settings) == EXAMPLE_STATE, "stored: %s" % stored_state (settings))
        check (settings.get ("lastStateFile") == unreadable, "lastStateFile is %r" % settings.get ("lastStateFile"))


def test_load_shows_the_loaded_settings_or_says_why_not (app_path):
    # A valid file changes what the window shows; a file cut short inside its text and a file of
    # random bytes change nothing and say so, naming the file.
    with Session (app_path) as session:
        folder = os.path.join (session.home, "states")
        os.mkdir (folder)
        good = os.path.join (folder, "good.zentrel")
        with open (good, "wb") as f:
            f.write (make_state_block (input_channel=3, output_channel=4, base_cc=40))
        truncated = os.path.join (folder, "cut short.zentrel")
        other_block = make_state_block (input_channel=9, output_channel=10, base_cc=60)
        with open (truncated, "wb") as f:
            f.write (other_block[:other_block.index (b'outputChannel="')])
        noise = os.path.join (folder, "noise.bin")
        with open (noise, "wb") as f:
            f.write (random.Random (15).randbytes (300))

        app = session.launch()
        app.wait_window()
        loaded = render_editor (session, "loaded", 3, 4, 40)
        other = render_editor (session, "other", input_device="Keys")
        texts = {"input channel box": "3", "output channel box": "4", "base CC box": "CC 40", "status line": "No MIDI devices selected"}

        app.choose_menu_item (3)
        app.choose_file ("Load a saved state", good)
        app.wait_editor_showing (texts, loaded, other)

        # Both files are refused for the same reason; their alerts differ only where they name
        # the file, and those names are of different lengths.
        alerts = []
        for path in (truncated, noise):
            app.choose_menu_item (3)
            app.choose_file ("Load a saved state", path)
            alert = session.wait_window_titled ("Error whilst loading")
            alerts.append (app.alert_image (alert))
            app.dismiss_alert (alert)
        check (alerts[0].pixels != alerts[1].pixels, "the alerts for two different files look the same")

        # What the processor holds after the refused files: the state it stores on closing.
        close (app)
        settings = session.settings()
        check (stored_state (settings) == dict (DEFAULT_STATE, inputChannel="3", outputChannel="4", baseCC="40"),
               "stored: %s" % stored_state (settings))
        check (settings.get ("lastStateFile") == noise, "lastStateFile is %r" % settings.get ("lastStateFile"))


if __name__ == "__main__":
    run_tests ([test_menu_items_in_order, test_reset_to_default_state, test_save_and_load_round_trip,
                test_save_and_load_errors_show_alerts, test_load_shows_the_loaded_settings_or_says_why_not])
