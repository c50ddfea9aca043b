"""First start with an empty HOME: the window without the framework's notification bar, centring,
and the close button storing the default state; a second instance beside the first."""

from zentrel_e2e import (BAR_EDGE, BAR_FILL, BAR_HEIGHT, BORDER, CONTENT, DEFAULT_STATE, SCREEN, TITLE_BAR,
                         WINDOW, Session, check, juce_base64_decode, render_editor, run_tests, stored_state, wait_for)


def bar_rows (image):
    """Rows of the content area (from its top) that are bar-coloured over nearly the full width."""
    top = BORDER + TITLE_BAR
    rows = []
    for y in range (top - 1, top + BAR_HEIGHT + 2):
        fill = image.row_count (y, BORDER, BORDER + CONTENT[0], BAR_FILL)
        edge = image.row_count (y, BORDER, BORDER + CONTENT[0], BAR_EDGE)
        rows.append ((y - top, fill, edge))
    return rows


def test_first_start_shows_window_without_bar_and_defaults_and_close_stores_state (app_path):
    with Session (app_path) as session:
        app = session.launch()
        app.wait_window()

        x, y, width, height = app.geometry()
        check ((width, height) == WINDOW, "window is %dx%d, expected %dx%d (content %dx%d)"
               % (width, height, WINDOW[0], WINDOW[1], CONTENT[0], CONTENT[1]))
        expected = (SCREEN[0] // 2 - width // 2, SCREEN[1] // 2 - height // 2)
        check ((x, y) == expected, "window at %s, expected centred at %s" % ((x, y), expected))

        # No "Audio input is muted to avoid feedback loop" bar: Zentrel does no audio. The editor
        # starts right under the title bar, and no row there has the bar's colours.
        image = app.screenshot()
        for offset, fill, edge in bar_rows (image):
            check (fill < CONTENT[0] // 2 and edge < CONTENT[0] // 2,
                   "the notification bar is shown: row %d has %d fill and %d edge pixels" % (offset, fill, edge))

        app.wait_editor_showing ({"input channel box": "7", "output channel box": "8", "base CC box": "CC 20",
                                  "status line": "No MIDI devices selected"},
                                 render_editor (session, "defaults"),
                                 render_editor (session, "others", 3, 12, 40, input_device="Keys"))

        app.click_close_button()
        check (app.wait_exit() == 0, "exit status %s after the close button" % app.process.returncode)

        settings = session.settings()
        block = juce_base64_decode (settings["filterState"])
        check (len (block) == 137, "default state block is %d bytes, expected 137" % len (block))
        check (stored_state (settings) == DEFAULT_STATE, "stored %s" % stored_state (settings))


def test_second_instance_starts_while_first_runs (app_path):
    with Session (app_path) as session:
        first = session.launch()
        first.wait_window()
        second = session.launch()
        second.wait_window()
        check (second.window != first.window, "both instances report the same window")
        check (first.is_running(), "the first instance ended when the second started")

        # Both sit centred on top of each other: the newer window is on top.
        second.click_close_button()
        check (second.wait_exit() == 0, "second instance exit status %s" % second.process.returncode)
        check (first.is_running(), "closing the second instance ended the first")
        first.click_close_button()
        check (first.wait_exit() == 0, "first instance exit status %s" % first.process.returncode)
        check (stored_state (session.settings()) == DEFAULT_STATE, "stored state changed")


if __name__ == "__main__":
    run_tests ([test_first_start_shows_window_without_bar_and_defaults_and_close_stores_state,
                test_second_instance_starts_while_first_runs])
