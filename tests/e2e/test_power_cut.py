"""Settings survive a power cut: a change of a setting, made in the window or given as an option,
is in the settings file about a second later, so that killing the app then (SIGKILL: nothing of
the app runs any more) loses nothing. The file is always whole: written anew and renamed."""

import os
import signal
import subprocess
import time

from zentrel_e2e import (DEFAULT_STATE, Session, check, make_state_block, marked_state_setting, read_settings,
                         run_tests, stored_state)

AFTER_CHANGE = 1.2   # "about a second" after the change, the plug is pulled


def kill_hard (app):
    app.process.send_signal (signal.SIGKILL)
    app.process.wait (timeout=10)


def test_kill_after_a_change_in_the_window (app_path):
    with Session (app_path) as session:
        session.write_settings ({"filterState": marked_state_setting (make_state_block (input_channel=3, output_channel=12, base_cc=40))})
        app = session.launch()
        app.wait_window()
        app.choose_menu_item (4)                       # Options > Reset to default state
        time.sleep (AFTER_CHANGE)
        kill_hard (app)
        check (stored_state (session.settings()) == DEFAULT_STATE,
               "after SIGKILL the file holds %s" % stored_state (session.settings()))


def test_kill_after_a_change_by_option (app_path):
    with Session (app_path, with_display=False) as session:
        session.write_settings ({"filterState": marked_state_setting (make_state_block())})
        app = session.launch (display=False, command=[session.app_path, "--output-channel", "16", "--base-cc", "100"])
        time.sleep (AFTER_CHANGE)
        check (app.is_running(), "the app exited: %s" % session.app_output (app))
        kill_hard (app)
        expected = dict (DEFAULT_STATE, outputChannel="16", baseCC="100")
        check (stored_state (session.settings()) == expected, "after SIGKILL the file holds %s" % stored_state (session.settings()))


def test_no_write_while_nothing_changes (app_path):
    """An idle app leaves the file alone: same inode, same bytes, the mark still in the stored state."""
    with Session (app_path, with_display=False) as session:
        session.write_settings ({"filterState": marked_state_setting (make_state_block (input_channel=2))})
        before = os.stat (session.settings_path)
        app = session.launch (display=False)
        time.sleep (2.0)
        check (app.is_running(), "the app exited: %s" % session.app_output (app))
        kill_hard (app)
        after = os.stat (session.settings_path)
        check ((after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns), "the settings file was written")
        check (session.settings()["filterState"].endswith ("~"), "the state was stored again")


if __name__ == "__main__":
    run_tests ([test_kill_after_a_change_in_the_window, test_kill_after_a_change_by_option, test_no_write_while_nothing_changes])
