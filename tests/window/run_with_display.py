#!/usr/bin/env python3
"""Runs a test program on a private Xvfb, with a temporary HOME, and exits with its status.

    run_with_display.py PROGRAM [ARGUMENTS...]
"""

import os
import subprocess
import sys

sys.path.insert (0, os.path.join (os.path.dirname (os.path.abspath (__file__)), "..", "e2e"))
from zentrel_e2e import Session  # noqa: E402


def main():
    if len (sys.argv) < 2:
        sys.exit (__doc__)
    with Session (sys.argv[1]) as session:
        env = session.environment (extra={"PATH": os.environ.get ("PATH", "/usr/bin:/bin")})
        return subprocess.run ([session.app_path] + sys.argv[2:], env=env, stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit (main())
