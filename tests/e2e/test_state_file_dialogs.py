"""The Save and Load dialogs of the Options menu: where Save starts, what Load loads when a name
is typed, and what a failed save says."""

import os
import shutil

from zentrel_e2e import (DEFAULT_STATE, EXAMPLE_STATE, Session, check, make_state_block, marked_state_setting,
                         parse_state_block, run_tests, stored_state, wait_for, x_tool)


def close (app):
    app.click_close_button()
    check (app.wait_exit() == 0, "exit status %s after the close button" % app.process.returncode)


def open_dialog (app, position, title):
    app.choose_menu_item (position)
    dialog = app.session.wait_window_titled (title)
    app.alert_image (dialog)        # painted, and its file list loaded (it shows the same twice)
    return dialog


def click_name_box (app, dialog):
    _, _, width, height = app.geometry (dialog)
    app.click (width // 2, height - 63, dialog)


def test_save_proposes_a_file_in_documents_or_home (app_path):
    # With no state file used before: the name box holds a file name, in Documents if there is
    # such a folder and in the home folder if not. Return in the box saves there.
    for documents in (False, True):
        with Session (app_path) as session:
            folder = os.path.join (session.home, "Documents") if documents else session.home
            if documents:
                os.mkdir (folder)
            session.store_example_state()
            app = session.launch()
            app.wait_window()
            dialog = open_dialog (app, 2, "Save current state")
            click_name_box (app, dialog)
            app.send_keys (dialog, "Return")
            wait_for (lambda: not session.find_windows ("^Save current state$"), "the Save dialog to close")
            path = os.path.join (folder, "Zentrel state.zentrel")
            wait_for (lambda: os.path.isfile (path), "%s to be saved" % path)
            with open (path, "rb") as f:
                check (parse_state_block (f.read()) == EXAMPLE_STATE, "the saved file does not hold the running state")
            close (app)


def test_a_typed_name_in_load_is_the_file_loaded (app_path):
    # The last state file is highlighted when the dialog opens; a name typed over it and the Open
    # button clicked load the typed file.
    with Session (app_path) as session:
        folder = os.path.join (session.home, "states")
        os.mkdir (folder)
        highlighted, typed = os.path.join (folder, "a.zentrel"), os.path.join (folder, "b.zentrel")
        with open (highlighted, "wb") as f:
            f.write (make_state_block (input_channel=3, output_channel=4, base_cc=40))
        with open (typed, "wb") as f:
            f.write (make_state_block (input_channel=9, output_channel=10, base_cc=60))
        session.write_settings ({"filterState": marked_state_setting (make_state_block()), "lastStateFile": highlighted})

        app = session.launch()
        app.wait_window()
        dialog = open_dialog (app, 3, "Load a saved state")
        click_name_box (app, dialog)
        app.send_keys (dialog, "ctrl+a")
        x_tool (app.display, "xdotool", "type", "--delay", "10", "b.zentrel")
        _, _, width, height = app.geometry (dialog)
        app.click (width - 40, height - 24, dialog)       # the Open button
        wait_for (lambda: not session.find_windows ("^Load a saved state$"), "the Load dialog to close")
        close (app)

        settings = session.settings()
        check (stored_state (settings) == dict (DEFAULT_STATE, inputChannel="9", outputChannel="10", baseCC="60"),
               "stored after loading: %s" % stored_state (settings))
        check (settings.get ("lastStateFile") == typed, "lastStateFile is %r" % settings.get ("lastStateFile"))


def test_a_typed_path_and_return_loads_and_a_bare_name_saves_as_zentrel (app_path):
    # A full path typed into the name box and one Return: the file is chosen at once, in Load as
    # in Save. A name saved without an extension gets ".zentrel".
    with Session (app_path) as session:
        folder = os.path.join (session.home, "elsewhere")
        os.mkdir (folder)
        typed = os.path.join (folder, "b.zentrel")
        with open (typed, "wb") as f:
            f.write (make_state_block (input_channel=9, output_channel=10, base_cc=60))
        session.store_example_state()
        app = session.launch()
        app.wait_window()
        app.choose_menu_item (3)
        app.choose_file ("Load a saved state", typed)

        app.choose_menu_item (2)
        app.choose_file ("Save current state", os.path.join (folder, "mystate"))
        saved = os.path.join (folder, "mystate.zentrel")
        wait_for (lambda: os.path.isfile (saved), "%s to be saved" % saved)
        check (not os.path.exists (os.path.join (folder, "mystate")), "saved without the extension too")
        with open (saved, "rb") as f:
            check (parse_state_block (f.read()) == dict (DEFAULT_STATE, inputChannel="9", outputChannel="10", baseCC="60"),
                   "the saved file does not hold the loaded state")
        close (app)
        check (session.settings().get ("lastStateFile") == saved, "lastStateFile is %r" % session.settings().get ("lastStateFile"))


def test_a_failed_save_names_the_file_and_the_reason (app_path):
    # Alerts for two names that fail for the same reason differ, and so do alerts for one name
    # that fails for two reasons: a folder without write permission, then a folder where the
    # temporary file the save writes first is already taken.
    with Session (app_path) as session:
        command = [session.app_path]
        if os.geteuid() == 0:
            command[:0] = [shutil.which ("setpriv"), "--bounding-set", "-dac_override,-dac_read_search", "--"]
        folder = os.path.join (session.home, "locked")
        os.mkdir (folder)
        os.chmod (folder, 0o555)
        session.store_example_state()
        app = session.launch (command=command)
        app.wait_window()

        def failed_save (name):
            app.choose_menu_item (2)
            app.choose_file ("Save current state", os.path.join (folder, name))
            alert = session.wait_window_titled ("Error whilst saving")
            image = app.alert_image (alert)
            app.dismiss_alert (alert)
            check (not os.path.exists (os.path.join (folder, name)), "%s was written" % name)
            return image

        denied_a, denied_b = failed_save ("a.zentrel"), failed_save ("b.zentrel")
        os.chmod (folder, 0o755)
        os.mkdir (os.path.join (folder, "a.zentrel.tmp-%d" % app.pid))
        taken_a = failed_save ("a.zentrel")

        check (denied_a.pixels != denied_b.pixels, "the alerts for two files look the same: the file is not named")
        check (denied_a.pixels != taken_a.pixels, "the alerts for two reasons look the same: the reason is not given")
        close (app)


if __name__ == "__main__":
    run_tests ([test_save_proposes_a_file_in_documents_or_home, test_a_typed_name_in_load_is_the_file_loaded,
                test_a_failed_save_names_the_file_and_the_reason,
                test_a_typed_path_and_return_loads_and_a_bare_name_saves_as_zentrel])
