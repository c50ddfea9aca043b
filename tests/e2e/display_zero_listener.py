"""Runs a command while this script listens in place of X display :0, then writes to COUNT_FILE how
many connections came in. Usage: display_zero_listener.py COUNT_FILE -- COMMAND...

Meant to run in a network namespace of its own (unshare -rn): there the abstract socket name that
X clients try first for display :0 belongs to this script alone, whatever servers run on the
machine. The framework falls back to :0 when DISPLAY is not set, so a connection here is the app
asking for an X server although it was given no display. Each connection is closed at once, so
such a client fails to open the display instead of waiting for an answer.

SIGTERM and SIGINT are passed on to the command; the command's exit status is this script's."""

import signal
import socket
import subprocess
import sys
import threading

DISPLAY_ZERO = "\0/tmp/.X11-unix/X0"


def main():
    if len (sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit ("usage: %s COUNT_FILE -- COMMAND..." % sys.argv[0])
    count_path, command = sys.argv[1], sys.argv[3:]

    listener = socket.socket (socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind (DISPLAY_ZERO)
    listener.listen (16)
    connections = []

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connections.append (connection)
            connection.close()

    threading.Thread (target=accept, daemon=True).start()

    child = subprocess.Popen (command)
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal (number, lambda received, frame: child.send_signal (received))
    status = child.wait()

    # An X client waits for the server's first answer, which it gets only once its connection has
    # been counted here and closed: a command that has ended has had each of its connections counted.
    with open (count_path, "w") as f:
        f.write ("%d\n" % len (connections))
    sys.exit (status if status >= 0 else 128 - status)


if __name__ == "__main__":
    main()
