"""The Options menu's switch and device items, through the real window: their place after the
framework's four items, the two switch items carried out without any dialog or change to the
stored state, and the "Reconnect devices when they return" tick kept in the settings file.
A stored state naming devices that are not there (this machine has no MIDI devices) is kept."""

from zentrel_e2e import (SCREEN, Session, check, make_state_block, marked_state_setting, run_tests, stored_state,
                         wait_for, x_tool, highlighted_rows)

# The framework's four items, then ours after a separator.
SEND_ALL, TURN_ALL_OFF, RECONNECT = 5, 6, 7
ABSENT_DEVICES = {"midiInput": "Keys", "midiOutput": "Synth", "inputChannel": "3", "outputChannel": "12", "baseCC": "40"}


def menu_image (app):
    """The Options menu as shown, with no item highlighted; closed again afterwards."""
    app.click_options_button()
    menu = wait_for (lambda: ([w for w in app.visible_windows() if w != app.window] or [None])[0], "the Options menu to open")
    x_tool (app.display, "xdotool", "mousemove", "0", str (SCREEN[1] - 1))
    image = wait_for (lambda: (lambda shot: shot if not highlighted_rows (shot) else None) (app.screenshot (menu)),
                      "the menu to show no highlighted item")
    app.session.key ("Escape")
    wait_for (lambda: menu not in app.visible_windows(), "the menu to close")
    return image


def differing (a, b):
    check ((a.width, a.height) == (b.width, b.height), "menus of different sizes: %s and %s"
           % ((a.width, a.height), (b.width, b.height)))
    return sum (1 for y in range (a.height) for x in range (a.width) if a.at (x, y) != b.at (x, y))


def start (session):
    app = session.launch()
    app.wait_window()
    return app


def close (app):
    app.click_close_button()
    check (app.wait_exit() == 0, "exit status %s after the close button" % app.process.returncode)


def test_switch_and_reconnect_items (app_path):
    with Session (app_path) as session:
        session.write_settings ({"filterState": marked_state_setting (
            make_state_block ("Keys", "Synth", input_channel=3, output_channel=12, base_cc=40))})
        app = start (session)
        plain = menu_image (app)
        check (plain.height > 0, "no menu")

        # The switch items do their work at once: no window opens, nothing is stored.
        for item in (SEND_ALL, TURN_ALL_OFF):
            app.choose_menu_item (item)
            wait_for (lambda: app.visible_windows() == [app.window], "only the main window after item %d" % item)
            check (app.is_running(), "the app ended after item %d" % item)

        app.choose_menu_item (RECONNECT)
        wait_for (lambda: session.settings().get ("reconnectDevices") == "1",
                  "the reconnect preference in the settings file", timeout=15)
        ticked = menu_image (app)
        check (differing (plain, ticked) > 0, "the menu looks the same with the reconnect item ticked")
        close (app)

        settings = session.settings()
        check (stored_state (settings) == ABSENT_DEVICES,
               "the devices that were not there are stored by name: %s" % stored_state (settings))

        # The preference holds at the next start, and unticking removes it again.
        app = start (session)
        check (differing (ticked, menu_image (app)) == 0, "the reconnect tick is gone after a restart")
        app.choose_menu_item (RECONNECT)
        wait_for (lambda: "reconnectDevices" not in session.settings(), "the preference removed from the file", timeout=15)
        check (differing (plain, menu_image (app)) == 0, "the menu does not look as before once unticked")
        close (app)
        check (stored_state (session.settings()) == ABSENT_DEVICES, "stored: %s" % stored_state (session.settings()))


if __name__ == "__main__":
    run_tests ([test_switch_and_reconnect_items])
