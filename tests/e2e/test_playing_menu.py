"""The Options menu's "Playing" submenu in the real window: one ticked item per playing mode, each
click turning its mode over, and the modes carried by the stored state across a restart; the
command-line flags that switch modes on, with and without a window."""

import signal
import struct

from zentrel_e2e import (DEFAULT_STATE, SCREEN, Session, check, highlighted_rows, STATE_MAGIC, make_state_block, marked_state_setting,
                         run_tests, stored_state, wait_for, x_tool)

# The submenu's items, top to bottom, and the state attribute of each mode.
ITEMS = ["countHeld", "anyChannel", "obeyAllNotesOff", "tapMapping"]


def menu_windows (app):
    return [w for w in app.visible_windows() if w != app.window]


def open_playing_menu (app):
    """Opens Options, then its last item, the "Playing" submenu, with the keyboard; returns the
    submenu's window, its first item highlighted."""
    app.click_options_button()
    menu = wait_for (lambda: (menu_windows (app) or [None])[0], "the Options menu to open")
    # The menu opens under the pointer, which highlights an item: move the pointer away first.
    x_tool (app.display, "xdotool", "mousemove", "0", str (SCREEN[1] - 1))
    wait_for (lambda: not highlighted_rows (app.screenshot (menu)), "the menu to show no highlighted item")
    x_tool (app.display, "xdotool", "key", "Up")      # from no highlight, Up picks the last item
    wait_for (lambda: highlighted_rows (app.screenshot (menu)), "the last item to be highlighted")
    x_tool (app.display, "xdotool", "key", "Right")
    windows = wait_for (lambda: (lambda ws: ws if len (ws) == 2 else None) (menu_windows (app)), "the Playing submenu to open")
    # The submenu opens to the right of the menu.
    submenu = max (windows, key=lambda w: app.geometry (w)[0])
    wait_for (lambda: highlighted_rows (app.screenshot (submenu)), "the submenu's first item to be highlighted")
    return submenu


def close_menus (app):
    app.session.key ("Escape")
    wait_for (lambda: not menu_windows (app), "the menus to close")


def choose_playing_item (app, index):
    open_playing_menu (app)
    for _ in range (index):
        x_tool (app.display, "xdotool", "key", "Down")
    x_tool (app.display, "xdotool", "key", "Return")
    wait_for (lambda: not menu_windows (app), "the menus to close after choosing %s" % ITEMS[index])


def tick_columns (app):
    """The left part of each of the submenu's four rows (where a tick is drawn), as pixel rows."""
    submenu = open_playing_menu (app)
    image = app.screenshot (submenu)
    close_menus (app)
    row_height = image.height // len (ITEMS)
    strip = row_height
    return [[image.at (x, y) for y in range (row * row_height + 2, (row + 1) * row_height - 2) for x in range (2, strip)]
            for row in range (len (ITEMS))]


def ticked_items (app, unticked):
    """The items whose tick column differs from the same column with every mode off."""
    return [name for name, column, plain in zip (ITEMS, tick_columns (app), unticked) if column != plain]


def close (app):
    app.click_close_button()
    check (app.wait_exit() == 0, "exit status %s after the close button" % app.process.returncode)


def modes_in (state):
    extra = {key: value for key, value in state.items() if key not in DEFAULT_STATE}
    check (all (value == "1" for value in extra.values()), "mode attributes other than 1: %s" % extra)
    check ({key: state[key] for key in DEFAULT_STATE} == DEFAULT_STATE, "other settings changed: %s" % state)
    return sorted (extra, key=ITEMS.index)


def test_items_tick_turn_modes_over_and_are_stored (app_path):
    with Session (app_path) as session:
        app = session.launch()
        app.wait_window()
        unticked = tick_columns (app)
        check (ticked_items (app, unticked) == [], "a second look at the unticked menu differs from the first")

        choose_playing_item (app, 0)
        choose_playing_item (app, 2)
        check (ticked_items (app, unticked) == ["countHeld", "obeyAllNotesOff"],
               "ticked after choosing the first and third items: %s" % ticked_items (app, unticked))
        close (app)
        check (modes_in (stored_state (session.settings())) == ["countHeld", "obeyAllNotesOff"],
               "stored: %s" % stored_state (session.settings()))

        # The stored modes come back with the state; choosing an item again turns its mode off.
        app = session.launch()
        app.wait_window()
        check (ticked_items (app, unticked) == ["countHeld", "obeyAllNotesOff"],
               "ticked after a restart: %s" % ticked_items (app, unticked))
        choose_playing_item (app, 0)
        choose_playing_item (app, 1)
        choose_playing_item (app, 3)
        check (ticked_items (app, unticked) == ["anyChannel", "obeyAllNotesOff", "tapMapping"],
               "ticked after three more choices: %s" % ticked_items (app, unticked))
        close (app)
        check (modes_in (stored_state (session.settings())) == ["anyChannel", "obeyAllNotesOff", "tapMapping"],
               "stored: %s" % stored_state (session.settings()))

        # Every mode off again: the stored state is exactly today's default block.
        app = session.launch()
        app.wait_window()
        for index in (1, 2, 3):
            choose_playing_item (app, index)
        check (ticked_items (app, unticked) == [], "ticked with every mode off: %s" % ticked_items (app, unticked))
        close (app)
        check (stored_state (session.settings()) == DEFAULT_STATE, "stored: %s" % stored_state (session.settings()))


def test_flags_switch_modes_on_over_the_stored_modes (app_path):
    with Session (app_path) as session:
        text = make_state_block()[8:-1].replace (b"/>", b' tapMapping="1"/>')
        session.write_settings ({"filterState": marked_state_setting (STATE_MAGIC + struct.pack ("<I", len (text)) + text + b"\0")})
        # Without a window: the flags add to the stored modes, and the state keeps them all.
        app = session.launch (display=False, command=[session.app_path, "--count-held", "--any-channel",
                                                      "--obey-all-notes-off"])
        # The settings are saved soon after the start, before any quit.
        wait_for (lambda: not session.settings()["filterState"].endswith ("~") and "countHeld" in stored_state (session.settings()),
                  "the flags' modes in the settings file", timeout=60)
        app.send_signal (signal.SIGTERM)
        check (app.wait_exit() == 0, "exit status %s after SIGTERM" % app.process.returncode)
        check (modes_in (stored_state (session.settings())) == ITEMS, "stored: %s" % stored_state (session.settings()))


if __name__ == "__main__":
    run_tests ([test_items_tick_turn_modes_over_and_are_stored, test_flags_switch_modes_on_over_the_stored_modes])
