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


def run (*args, env=None, cwd=None):
    return subprocess.run (args, capture_output=True, text=True, timeout=120, env=env, cwd=cwd)


def read_unit (path):
    check (os.path.isfile (path), "no unit at %s" % path)
    unit = configparser.ConfigParser (interpolation=None, strict=False)
    unit.optionxform = str
    unit.read (path)
    return unit


def man_path_for (root, installed_manuals):
    """A MANPATH that finds zentrel(1): the installed man page, or the shipped one where this build
    does not install it."""
    section = os.path.join (installed_manuals, "man1")
    if os.path.isdir (section) and [n for n in os.listdir (section) if n.startswith ("zentrel.1")]:
        return installed_manuals
    manuals = os.path.join (root, "man")
    os.makedirs (os.path.join (manuals, "man1"))
    shutil.copy (os.path.join (SOURCE_DIR, "packaging", "zentrel.1"), os.path.join (manuals, "man1"))
    return manuals


def test_user_unit_runs_the_installed_program_headless (app_path):
    with tempfile.TemporaryDirectory (prefix="zentrel-unit-") as root:
        prefix = os.path.join (root, "prefix")
        result = run ("cmake", "--install", build_folder (app_path), "--prefix", prefix)
        check (result.returncode == 0, "cmake --install failed: %s%s" % (result.stdout, result.stderr))

        unit_path = os.path.join (prefix, "lib/systemd/user/zentrel.service")
        unit = read_unit (unit_path)
        check (unit["Service"]["ExecStart"].split() == [os.path.join (prefix, "bin/zentrel"), "--headless"],
               "ExecStart=%s, expected the installed program with --headless" % unit["Service"]["ExecStart"])
        check (unit["Service"]["Type"] == "simple", "Type=%s" % unit["Service"]["Type"])
        check (unit["Service"]["Restart"] == "on-failure", "Restart=%s" % unit["Service"]["Restart"])
        # Exit status 1 (no MIDI system yet for the stored devices) is retried for as long as it takes.
        check (unit["Unit"].get ("StartLimitIntervalSec") == "0", "StartLimitIntervalSec=%s" % unit["Unit"].get ("StartLimitIntervalSec"))
        check (unit["Install"]["WantedBy"] == "default.target", "WantedBy=%s" % unit["Install"]["WantedBy"])

        # The unit exactly as installed: systemd also checks that ExecStart exists and runs "man"
        # for the Documentation= line.
        runtime = os.path.join (root, "runtime")
        os.mkdir (runtime, 0o700)
        result = run ("systemd-analyze", "--user", "verify", unit_path,
                      env=dict (os.environ, XDG_RUNTIME_DIR=runtime, MANPATH=man_path_for (root, os.path.join (prefix, "share/man"))))
        check (result.returncode == 0 and not (result.stdout + result.stderr).strip(),
               "systemd-analyze verify (%d): %s%s" % (result.returncode, result.stdout, result.stderr))


def test_debian_package_unit_names_usr_bin (app_path):
    with tempfile.TemporaryDirectory (prefix="zentrel-deb-unit-") as out:
        result = run ("cpack", "-G", "DEB", "-B", out, cwd=build_folder (app_path))
        check (result.returncode == 0, "cpack failed: %s%s" % (result.stdout, result.stderr))
        packages = [name for name in os.listdir (out) if name.endswith (".deb")]
        check (len (packages) == 1, "cpack made %s" % packages)
        root = os.path.join (out, "root")
        result = run ("dpkg-deb", "-x", os.path.join (out, packages[0]), root)
        check (result.returncode == 0, "dpkg-deb -x failed: %s" % result.stderr)
        unit = read_unit (os.path.join (root, "usr/lib/systemd/user/zentrel.service"))
        check (unit["Service"]["ExecStart"] == "/usr/bin/zentrel --headless", "ExecStart=%s" % unit["Service"]["ExecStart"])
        check (os.access (os.path.join (root, "usr/bin/zentrel"), os.X_OK), "the package has no /usr/bin/zentrel")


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


def test_installs_side_by_side_each_get_a_unit_naming_their_own_program (app_path):
    """Installs of one build into other prefixes at the same time (as test runs and package builds
    do): each unit names the program of its own prefix, whole. They once wrote one file in the
    build folder under each other and installed it torn or naming another prefix."""
    with tempfile.TemporaryDirectory (prefix="zentrel-units-") as root:
        prefixes = [os.path.join (root, "prefix-%d" % index) for index in range (6)]
        for round in range (3):
            installs = [subprocess.Popen (["cmake", "--install", build_folder (app_path), "--prefix", prefix],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                        for prefix in prefixes]
            for prefix, install in zip (prefixes, installs):
                _, errors = install.communicate (timeout=120)
                check (install.returncode == 0, "cmake --install into %s failed: %s" % (prefix, errors))
            for prefix in prefixes:
                unit = read_unit (os.path.join (prefix, "lib/systemd/user/zentrel.service"))
                check (unit["Service"]["ExecStart"].split() == [os.path.join (prefix, "bin/zentrel"), "--headless"],
                       "round %d: the unit in %s has ExecStart=%s" % (round, prefix, unit["Service"]["ExecStart"]))
                check (unit["Install"]["WantedBy"] == "default.target", "round %d: the unit in %s is not whole" % (round, prefix))


if __name__ == "__main__":
    run_tests ([test_user_unit_runs_the_installed_program_headless, test_debian_package_unit_names_usr_bin,
                test_man_page_renders_without_warnings_and_shows_every_option,
                test_installs_side_by_side_each_get_a_unit_naming_their_own_program])
