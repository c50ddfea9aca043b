#!/usr/bin/env python3
"""The built plugins through the validators plugin developers run on every build:

    tests/plugins/validators_test.py pluginval BUNDLE    pluginval at strictness 10 (VST3 or LV2)
    tests/plugins/validators_test.py vst3 BUNDLE         the VST3 SDK's validator with its extended tests

Both tools are pre-built (see their README): $ZENTREL_PLUGIN_TOOLS, or shared/tools in a folder
above the source tree (../shared/tools beside the repository, ../../shared/tools beside a
worktree). Each run gets a temporary HOME and an Xvfb of its own: pluginval opens the editor, whose
framework opens a display (":0" when none is given), which must never be another test's or the
user's. A random seed is fixed, so that a failure can be run again
as it was: pluginval's log names the seed and each failing test.
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
PLUGINVAL_SEED = "0x5a17"
TIMEOUT_SECONDS = 240


def fail(message, log=""):
    if log:
        print(log)
    print("FAIL  " + message)
    sys.exit(1)


def tools_folder():
    if "ZENTREL_PLUGIN_TOOLS" in os.environ:
        return Path(os.environ["ZENTREL_PLUGIN_TOOLS"])
    for folder in SOURCE.parents:
        if (folder / "shared" / "tools" / "pluginval").exists():
            return folder / "shared" / "tools"
    fail("the validators are not there: no shared/tools above %s (set ZENTREL_PLUGIN_TOOLS)" % SOURCE)


def start_xvfb():
    """A private X server on a free display; returns the process and the display name."""
    read_end, write_end = os.pipe()
    # -noreset: a client that connects while Xvfb resets after its last client left is refused.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x1024x24"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number, deadline = b"", time.monotonic() + 30
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(read_end, 32) if ready else b""
        if not chunk:
            xvfb.kill()
            fail("Xvfb did not report a display number")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def run_tool(command, env, work):
    """Runs a validator; returns its exit status and everything it printed."""
    log_path = work / "tool.log"
    with open(log_path, "w") as log:
        try:
            status = subprocess.run(command, env=env, cwd=work, stdout=log, stderr=subprocess.STDOUT,
                                    timeout=TIMEOUT_SECONDS).returncode
        except subprocess.TimeoutExpired:
            status = None
    return status, log_path.read_text(errors="replace")


def check_pluginval(tools, bundle, env, work):
    output = work / "reports"
    output.mkdir()
    status, log = run_tool([str(tools / "pluginval"), "--strictness-level", "10", "--random-seed", PLUGINVAL_SEED,
                            "--validate", str(bundle),
                            "--output-dir", str(output)], env, work)
    # pluginval says SUCCESS on its last lines when every test passed, and names the plugin it
    # loaded: both must be there, as well as the exit status 0.
    lines = [line.strip() for line in log.splitlines() if line.strip()]
    if status != 0 or not lines or lines[-1] != "SUCCESS":
        fail("pluginval at strictness 10 on %s: exit status %s" % (bundle.name, status), log)
    if "Zentrel" not in log or "Strictness level: 10" not in log:
        fail("pluginval's log does not show Zentrel validated at strictness 10", log)
    started = sum(1 for line in lines if line.startswith("Starting tests in:"))
    print("PASS  pluginval at strictness 10 (seed %s): %d groups of tests on %s" % (PLUGINVAL_SEED, started, bundle.name))


def check_vst3_validator(tools, bundle, env, work):
    status, log = run_tool([str(tools / "vst3-validator"), "-e", str(bundle)], env, work)
    result = [line for line in log.splitlines() if line.startswith("Result:")]
    errors = [line for line in log.splitlines() if "ERROR" in line]
    if status != 0 or not result or errors or " 0 tests failed" not in result[-1]:
        fail("the VST3 SDK's validator -e on %s: exit status %s, %s" % (bundle.name, status, result[-1] if result else "no result"),
             "\n".join(errors) or log)
    print("PASS  the VST3 SDK's validator with its extended tests: %s" % result[-1])


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("pluginval", "vst3"):
        sys.exit(__doc__)
    which, bundle = sys.argv[1], Path(sys.argv[2]).resolve()
    if not bundle.is_dir():
        fail("no bundle at %s" % bundle)
    tools = tools_folder()

    work = Path(tempfile.mkdtemp(prefix="zentrel-validators-"))
    xvfb = None
    try:
        xvfb, display = start_xvfb()
        env = {key: value for key, value in os.environ.items()
               if key not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_CACHE_HOME")}
        env.update(HOME=str(work / "home"), DISPLAY=display)
        # An LV2 is found by its URI on LV2_PATH: only the built bundle's folder.
        if bundle.suffix == ".lv2":
            env["LV2_PATH"] = str(bundle.parent)
        (work / "home").mkdir()
        if which == "pluginval":
            check_pluginval(tools, bundle, env, work)
        else:
            check_vst3_validator(tools, bundle, env, work)
    finally:
        if xvfb is not None:
            xvfb.kill()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
