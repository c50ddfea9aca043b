"""SIGINT, SIGTERM, SIGHUP and SIGQUIT end the app in order, storing its state like the close button: without a
display (the processor runs with no window) and with a window and an open menu."""

import os
import signal
import time

from zentrel_e2e import EXAMPLE_STATE, Session, check, run_tests, stored_state, wait_for


def catches (pid, number):
    """True once the process has a handler installed for the signal."""
    with open ("/proc/%d/status" % pid) as f:
        caught = next (line for line in f if line.startswith ("SigCgt:")).split()[1]
    return bool (int (caught, 16) & (1 << (number - 1)))


def no_display_environment (session):
    """No DISPLAY at all, unless something serves the default display here: then a dead one."""
    env = session.environment (display=False)
    if os.path.exists ("/tmp/.X11-unix/X0"):
        number = next (n for n in range (900, 1000) if not os.path.exists ("/tmp/.X11-unix/X%d" % n)
                       and not os.path.exists ("/tmp/.X%d-lock" % n))
        env["DISPLAY"] = ":%d" % number
        print ("note: display :0 is served here, so DISPLAY=:%d (nothing there) stands for no display" % number)
    return env


def check_stopped_in_order (session, app, name, windowed):
    check (app.wait_exit() == 0, "%s: exit status %s" % (name, app.process.returncode))
    settings = session.settings()
    # Only "filterState" was in the file: the audio settings show that the app rewrote it.
    check ("shouldMuteInput" in settings, "%s: the settings file was not rewritten: %s" % (name, sorted (settings)))
    check (stored_state (settings) == EXAMPLE_STATE, "%s: stored %s" % (name, stored_state (settings)))
    check (("windowX" in settings) == windowed, "%s: window position stored = %s" % (name, "windowX" in settings))


def test_without_display_runs_until_signalled (app_path):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        name = signal.Signals (number).name
        with Session (app_path, with_display=False) as session:
            session.store_example_state()
            app = session.launch (env=no_display_environment (session))
            wait_for (lambda: not app.is_running() or catches (app.pid, number), "%s handler to be installed" % name)
            time.sleep (1.0)
            check (app.is_running(), "%s: the app without a display ended on its own with %s\n%s"
                   % (name, app.process.returncode, session.app_output (app)))
            app.send_signal (number)
            check_stopped_in_order (session, app, name, windowed=False)


def test_signal_with_window_and_open_menu (app_path):
    with Session (app_path) as session:
        session.store_example_state()
        app = session.launch()
        app.wait_window()
        app.click_options_button()
        wait_for (lambda: len (app.visible_windows()) > 1, "the Options menu to open")
        app.send_signal (signal.SIGINT)
        check_stopped_in_order (session, app, "SIGINT", windowed=True)


if __name__ == "__main__":
    run_tests ([test_without_display_runs_until_signalled, test_signal_with_window_and_open_menu])
