"""The Options menu's "Lights and visuals" submenu in the real window: the OSC output and Resend
states dialogs, typed into and confirmed or cancelled, change what the app sends to a receiver on
the loopback and what it stores; a target that cannot be used is said in an alert and kept; Show
chord is stored; all of them off again store the default block."""

from zentrel_e2e import DEFAULT_STATE, SCREEN, Session, TestFailure, check, highlighted_rows, run_tests, stored_state, wait_for, x_tool
from test_lights_and_visuals import Receiver, nothing_held
from test_playing_menu import close, menu_windows

# The submenu's entries, top to bottom.
ITEMS = ["Show chord", "OSC output...", "Resend states..."]


def open_lights_menu (app):
    """Opens Options, then its last item but one, the "Lights and visuals" submenu, with the
    keyboard; returns the submenu's window, its first item highlighted."""
    app.click_options_button()
    menu = wait_for (lambda: (menu_windows (app) or [None])[0], "the Options menu to open")
    x_tool (app.display, "xdotool", "mousemove", "0", str (SCREEN[1] - 1))
    wait_for (lambda: not highlighted_rows (app.screenshot (menu)), "the menu to show no highlighted item")
    highlighted = []
    for what in ("the last item", "the last item but one"):
        x_tool (app.display, "xdotool", "key", "Up")      # from no highlight, Up picks the last item
        previous = highlighted
        highlighted = wait_for (lambda: (lambda rows: rows if rows and rows != previous else None) (highlighted_rows (app.screenshot (menu))),
                                "%s to be highlighted" % what)
    x_tool (app.display, "xdotool", "key", "Right")
    windows = wait_for (lambda: (lambda ws: ws if len (ws) == 2 else None) (menu_windows (app)), "the Lights and visuals submenu to open")
    submenu = max (windows, key=lambda w: app.geometry (w)[0])
    wait_for (lambda: highlighted_rows (app.screenshot (submenu)), "the submenu's first item to be highlighted")
    return submenu


def choose_lights_item (app, item):
    submenu = open_lights_menu (app)
    highlighted = highlighted_rows (app.screenshot (submenu))
    for step in range (ITEMS.index (item)):
        x_tool (app.display, "xdotool", "key", "Down")
        previous = highlighted
        highlighted = wait_for (lambda: (lambda rows: rows if rows and rows != previous else None) (highlighted_rows (app.screenshot (submenu))),
                                "the highlight to move to item %d" % (step + 2))
    x_tool (app.display, "xdotool", "key", "Return")
    wait_for (lambda: not menu_windows (app) or app.session.find_windows ("^%s$" % item.rstrip (".")),
              "the menus to close after choosing %s" % item)


def field_lines (image):
    """The rows of a dialog capture where a text field's underline runs: the whole middle of the
    row is one colour other than the dialog's background (the buttons' outlines leave a gap)."""
    background = image.at (2, image.height // 2)
    rows = []
    for y in range (1, image.height - 1):
        middle = {image.at (x, y) for x in range (image.width // 5, image.width * 4 // 5)}
        if len (middle) == 1 and background not in middle and (not rows or rows[-1] != y - 1):
            rows.append (y)
    return rows


def answer_dialog (app, title, texts, key):
    """Types each text into the dialog's fields, top to bottom (None leaves one as it is), then
    presses the key, and waits for the dialog to go."""
    dialog = app.session.wait_window_titled (title)
    wait_for (lambda: app.is_painted (dialog), "the %r dialog to be painted" % title)
    image = app.screenshot (dialog)
    lines = field_lines (image)
    check (len (lines) == len (texts), "%r: %d text fields found, not %d" % (title, len (lines), len (texts)))
    for line, text in zip (lines, texts):
        if text is None:
            continue
        app.click (image.width // 2, line - 8, dialog)
        app.send_keys (dialog, "ctrl+a", "BackSpace")
        if text:
            x_tool (app.display, "xdotool", "type", "--delay", "10", text)
    app.send_keys (dialog, key)
    wait_for (lambda: dialog not in app.visible_windows(), "the %r dialog to close" % title)


def wait_stored (session, expected):
    try:
        wait_for (lambda: "filterState" in session.settings() and stored_state (session.settings()) == expected,
                  "the stored state %s" % expected, timeout=5)
    except Exception:
        raise TestFailure ("stored %s, not %s" % (stored_state (session.settings()), expected)) from None


def test_dialogs_change_what_is_sent_and_stored (app_path):
    receiver = Receiver()
    target = "127.0.0.1:%d" % receiver.port
    try:
        with Session (app_path) as session:
            app = session.launch()
            app.wait_window()

            choose_lights_item (app, "OSC output...")
            answer_dialog (app, "OSC output", [target, "/lights"], "Return")
            choose_lights_item (app, "Resend states...")
            answer_dialog (app, "Resend states", ["100"], "Return")
            # No note is played here: every period, the state of nothing held, in order.
            received = receiver.receive (28)
            check (received == nothing_held ("/lights") * 2, "received %s" % received)
            expected = dict (DEFAULT_STATE, oscTarget=target, oscPrefix="/lights", resendEveryMs="100")
            wait_stored (session, expected)

            # Cancelled, a dialog changes nothing; the change after it is stored alone.
            choose_lights_item (app, "Resend states...")
            answer_dialog (app, "Resend states", ["5000"], "Escape")
            choose_lights_item (app, "Show chord")
            expected["showChord"] = "1"
            wait_stored (session, expected)

            # A target that cannot be used: an alert says so, and the target is kept.
            choose_lights_item (app, "OSC output...")
            answer_dialog (app, "OSC output", ["127.0.0.1", None], "Return")
            app.dismiss_alert (session.wait_window_titled ("OSC target not usable"))
            expected["oscTarget"] = "127.0.0.1"
            wait_stored (session, expected)

            # All off again: the block of a build without them.
            choose_lights_item (app, "OSC output...")
            answer_dialog (app, "OSC output", ["", "/zentrel"], "Return")
            choose_lights_item (app, "Resend states...")
            answer_dialog (app, "Resend states", ["0"], "Return")
            choose_lights_item (app, "Show chord")
            wait_stored (session, DEFAULT_STATE)
            close (app)
            check (stored_state (session.settings()) == DEFAULT_STATE, "stored after closing: %s" % stored_state (session.settings()))
    finally:
        receiver.close()


if __name__ == "__main__":
    run_tests ([test_dialogs_change_what_is_sent_and_stored])
