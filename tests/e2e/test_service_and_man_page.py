"""The systemd user unit that "cmake --install" puts in lib/systemd/user runs the installed program
without a window, restarts it on failure and passes "systemd-analyze verify"; the man page renders
without warnings and shows every option that --help shows."""

import configparser
import os
import re
import shutil
import subprocess
import tempfile

from zentrel_e2e import check, run_tests

SOURCE_DIR = os.path.dirname (os.path.dirname (os.path.dirname (os.path.abspath (__file__))))


def build_folder (app_path):
    folder = os.path.dirname (os.path.abspath (app_path))
    while not os.path.exists (os.path.join (folder, "CMakeCache.txt")):
        check (folder != os.path.dirname (folder), "no CMake build folder above %s" % app_path)
        folder = os.path.dirname (folder)
    return folder


def cache_value (folder, name):
    with open (os.path.join (folder, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith (name + ":"):
                return line.split ("=", 1)[1].strip()
    return None


def run (*args, env=None):
    return subprocess.run (args, capture_output=True, text=True, timeout=120, env=env)


def test_user_unit_runs_the_installed_program_headless (app_path):
    folder = build_folder (app_path)
    prefix = cache_value (folder, "CMAKE_INSTALL_PREFIX")
    with tempfile.TemporaryDirectory (prefix="zentrel-unit-") as root:
        staged = os.path.join (root, "stage")
        result = run ("cmake", "--install", folder, env=dict (os.environ, DESTDIR=staged))
        check (result.returncode == 0, "cmake --install failed: %s%s" % (result.stdout, result.stderr))

        unit_path = os.path.join (staged + prefix, "lib/systemd/user/zentrel.service")
        check (os.path.isfile (unit_path), "no unit at %s" % unit_path)
        unit = configparser.ConfigParser (interpolation=None, strict=False)
        unit.optionxform = str
        unit.read (unit_path)
        command = unit["Service"]["ExecStart"].split()
        check (command == [os.path.join (prefix, "bin/zentrel"), "--headless"],
               "ExecStart=%s, expected the installed program with --headless" % unit["Service"]["ExecStart"])
        check (os.access (staged + command[0], os.X_OK), "ExecStart names %s, which the install did not put there" % command[0])
        check (unit["Service"]["Restart"] == "on-failure", "Restart=%s" % unit["Service"]["Restart"])
        check (unit["Install"]["WantedBy"] == "default.target", "WantedBy=%s" % unit["Install"]["WantedBy"])

        # systemd checks that ExecStart exists: verify the unit as installed under the staging
        # folder, i.e. with the staging folder in front of the program's path and nothing else changed.
        with open (unit_path) as f:
            text = f.read()
        check (text.count ("ExecStart=" + command[0] + " ") == 1, "one ExecStart line")
        verified = os.path.join (root, "zentrel.service")
        with open (verified, "w") as f:
            f.write (text.replace ("ExecStart=" + command[0] + " ", "ExecStart=" + staged + command[0] + " "))
        runtime = os.path.join (root, "runtime")
        os.mkdir (runtime, 0o700)
        # Its Documentation= line is checked with "man": offer the installed man page, or the
        # shipped one where this build does not install it.
        manuals = os.path.join (staged + prefix, "share/man")
        if not os.path.exists (os.path.join (manuals, "man1")) or not [n for n in os.listdir (os.path.join (manuals, "man1")) if n.startswith ("zentrel.1")]:
            manuals = os.path.join (root, "man")
            os.makedirs (os.path.join (manuals, "man1"))
            shutil.copy (os.path.join (SOURCE_DIR, "packaging", "zentrel.1"), os.path.join (manuals, "man1"))
        result = run ("systemd-analyze", "--user", "verify", verified,
                      env=dict (os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=manuals))
        check (result.returncode == 0 and not (result.stdout + result.stderr).strip(),
               "systemd-analyze verify (%d): %s%s" % (result.returncode, result.stdout, result.stderr))


def test_man_page_renders_without_warnings_and_shows_every_option (app_path):
    page = os.path.join (SOURCE_DIR, "packaging", "zentrel.1")
    env = dict (os.environ, MANWIDTH="100", LANG="C.UTF-8")
    env.pop ("MANPAGER", None)
    result = run ("man", "--warnings=all", "-E", "UTF-8", "-l", page, env=dict (env, MANPAGER="cat", PAGER="cat"))
    check (result.returncode == 0, "man -l failed (%d): %s" % (result.returncode, result.stderr))
    check (result.stderr.strip() == "", "man -l warned:\n%s" % result.stderr)
    rendered = result.stdout

    help_text = subprocess.run ([app_path, "--help"], capture_output=True, text=True, timeout=30,
                                env=dict (os.environ, DISPLAY="")).stdout
    options = re.findall (r"^  ((?:-\w, )?\s*--[\w-]+(?: [A-Z]+)?)  ", help_text, re.MULTILINE)
    check (len (options) >= 10, "found only %s in --help" % options)
    for option in options:
        check (option.strip() in rendered, "the man page does not show %r" % option.strip())


if __name__ == "__main__":
    run_tests ([test_user_unit_runs_the_installed_program_headless, test_man_page_renders_without_warnings_and_shows_every_option])
