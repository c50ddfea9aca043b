"""Settings kept between runs: the stored state is restored and stored again, a damaged one gives
the defaults without a crash, and the stored window position is used, kept on screen or ignored."""

import os

from zentrel_e2e import (DEFAULT_STATE, EXAMPLE_STATE, SCREEN, WINDOW, Session, check, juce_base64_encode,
                         make_state_block, read_settings, render_editor, run_tests, stored_state)


def start_and_close (session, while_open=None):
    """Starts the app, waits for its window, calls while_open with the app if given, closes it;
    returns the window's geometry."""
    app = session.launch()
    app.wait_window()
    geometry = app.geometry()
    if while_open is not None:
        while_open (app)
    app.click_close_button()
    check (app.wait_exit() == 0, "exit status %s after the close button" % app.process.returncode)
    return geometry


def test_restart_restores_stored_state (app_path):
    with Session (app_path) as session:
        session.store_example_state()
        expected = render_editor (session, "stored", 3, 12, 40)
        other = render_editor (session, "others", input_device="Keys")
        texts = {"input channel box": "3", "output channel box": "12", "base CC box": "CC 40",
                 "status line": "No MIDI devices selected"}
        start_and_close (session, lambda app: app.wait_editor_showing (texts, expected, other))
        check (stored_state (session.settings()) == EXAMPLE_STATE, "stored %s" % stored_state (session.settings()))


def test_damaged_state_starts_with_defaults (app_path):
    good = juce_base64_encode (make_state_block (input_channel=3, output_channel=12, base_cc=40))
    cases = {
        "no dot": "garbage",
        "empty": "",
        "count only": "137.",
        "negative count": "-5.abc",
        "count beyond the text": "99999999999.x",
        "not a state block": juce_base64_encode (b"hello, this is not a state"),
        "truncated block": good[:len (good) // 2],
        "wrong magic": juce_base64_encode (b"\x00" + make_state_block (input_channel=3)[1:]),
    }
    with Session (app_path) as session:
        for name, value in cases.items():
            copy = session.settings_path + ".unreadable"
            if os.path.exists (copy):
                os.remove (copy)
            session.write_settings ({"filterState": value})
            with open (session.settings_path, "rb") as f:
                written = f.read()

            # A stored state that is there but cannot be read is said in an alert, and the file's
            # bytes are kept beside it; an empty value is no stored state at all.
            def say_it_was_not_read (app):
                if value:
                    app.dismiss_alert (session.wait_window_titled ("Settings not read"))
            start_and_close (session, say_it_was_not_read)
            check (stored_state (session.settings()) == DEFAULT_STATE,
                   "%s (%r): stored %s" % (name, value[:40], stored_state (session.settings())))
            if value:
                check (os.path.isfile (copy), "%s: the damaged file was not kept" % name)
                with open (copy, "rb") as f:
                    check (f.read() == written, "%s: the kept copy is not the file as it was" % name)
            else:
                check (not os.path.exists (copy), "%s: a copy was kept of a file with nothing damaged" % name)


def test_window_position (app_path):
    width, height = WINDOW
    centred = (SCREEN[0] // 2 - width // 2, SCREEN[1] // 2 - height // 2)
    cases = [
        ("stored position used", {"windowX": 100, "windowY": 150}, (100, 150)),
        ("off the bottom right", {"windowX": SCREEN[0] - 100, "windowY": SCREEN[1] - 50}, (SCREEN[0] - width, SCREEN[1] - height)),
        ("off the top left", {"windowX": -300, "windowY": -20}, (0, 0)),
        ("x missing", {"windowX": -100, "windowY": 300}, centred),
        ("y missing", {"windowX": 200, "windowY": -100}, centred),
    ]
    with Session (app_path) as session:
        for name, stored, expected in cases:
            session.write_settings (stored)
            x, y, _, _ = start_and_close (session)
            check ((x, y) == expected, "%s: window at %s, expected %s" % (name, (x, y), expected))
            settings = session.settings()
            check ((int (settings["windowX"]), int (settings["windowY"])) == expected,
                   "%s: stored position %s, window was at %s" % (name, (settings["windowX"], settings["windowY"]), expected))


def test_settings_follow_xdg_config_home (app_path):
    """Where XDG_CONFIG_HOME is set to a folder, the settings file is there; where it is unset or
    not an absolute path, in ~/.config."""
    from test_command_line import Running
    with Session (app_path, with_display=False) as session:
        elsewhere = os.path.join (session.home, "xdg config")
        cases = [({"XDG_CONFIG_HOME": elsewhere}, os.path.join (elsewhere, "Zentrel.settings")),
                 ({"XDG_CONFIG_HOME": "relative"}, session.settings_path)]
        for env, expected in cases:
            app = Running (session, ["--base-cc", "40"], display=False, extra_env=env)
            app.wait_stderr_line ("running without a window;")
            check (app.terminate() == 0, "%s: exit status %d" % (env, app.process.returncode))
            check (os.path.isfile (expected), "%s: no settings file at %s" % (env, expected))
            check (stored_state (read_settings (expected))["baseCC"] == "40", "%s: stored %s" % (env, stored_state (read_settings (expected))))
            check (not os.path.exists (os.path.join (session.home, "relative")), "%s: a relative folder was used" % env)
            if expected != session.settings_path:
                check (not os.path.exists (session.settings_path), "%s: ~/.config was written too" % env)


if __name__ == "__main__":
    run_tests ([test_restart_restores_stored_state, test_damaged_state_starts_with_defaults, test_window_position,
                test_settings_follow_xdg_config_home])
