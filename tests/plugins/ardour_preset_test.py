#!/usr/bin/env python3
"""A VST3 preset of Zentrel loaded in Ardour (7 on Debian 12, 8 on Debian 13) while the transport
rolls, headless: ardourN-lua on the Dummy backend, DISPLAY unset, in a network namespace of its
own and with an empty /tmp/.X11-unix.

    tests/plugins/ardour_preset_test.py BUNDLE

The preset is a .vstpreset file (the VST3 preset format: the component's class ID, its state, a
chunk list) holding a state the framework's VST3 saved (tests/vst3/framework-states/, base
controller 40, output channel 2, input channel 3), put where Ardour looks for a vendor's
presets. Ardour 7.3 holds its process lock while it loads a preset: a plugin that asks the host
to restart it from inside its state call (the framework's VST3 that earlier builds shipped did) freezes the host there. The
test wants Ardour to finish, and the session it saved to hold the preset's settings.
"""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from ardour_host_test import dated_copy, fail, installed_ardour  # noqa: E402

RUN_TIMEOUT = 60
PRESET = "Channel 3 to CC 40 on 2"
STATE = HERE.parent / "vst3" / "framework-states" / "settings.state"
# The component's class ID as the VST3 preset format writes it: the four words in hexadecimal.
COMPONENT_ID = b"ABCDEF019182FAEB4272766E5A6E7472"


def vst3_preset(component_state):
    """A .vstpreset holding the component's state: header, the state, the chunk list."""
    header_size = 4 + 4 + 32 + 8
    list_offset = header_size + len(component_state)
    return (b"VST3" + struct.pack("<i", 1) + COMPONENT_ID + struct.pack("<q", list_offset) + component_state
            + b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header_size, len(component_state)))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bundle = Path(sys.argv[1]).resolve()
    if not bundle.is_dir():
        fail("no bundle at %s" % bundle)
    major = installed_ardour()
    if major is None:
        fail("Ardour's ardourN-lua is not installed (Debian's ardour)")
    lua_tool, scanner, libraries = "ardour%d-lua" % major, "/usr/lib/ardour%d/ardour-vst3-scanner" % major, "/usr/lib/ardour%d" % major

    work = Path(tempfile.mkdtemp(prefix="zentrel-ardour-preset-"))
    try:
        home = work / "home"
        presets = home / ".vst3" / "presets" / "Brivane" / "Zentrel"
        presets.mkdir(parents=True)
        (presets / (PRESET + ".vstpreset")).write_bytes(vst3_preset(STATE.read_bytes()))

        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "LV2_PATH", "VST3_PATH") and not k.startswith("XDG_")}
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), XDG_CACHE_HOME=str(home / ".cache"),
                   XDG_DATA_HOME=str(home / ".local" / "share"), LANG="C.UTF-8")
        isolated = (["unshare", "--net", "--mount"] + (["--map-root-user"] if os.geteuid() != 0 else [])
                    + ["sh", "-c", 'mount -t tmpfs tmpfs /tmp/.X11-unix && exec "$@"', "sh"])

        # As in ardour_host_test.py: the scanner's cache counts only for a bundle older than it.
        bundle = dated_copy(bundle, work / "plugins", time.time() - 60)
        env["VST3_PATH"] = str(bundle.parent)
        scan = subprocess.run(isolated + [scanner, "-f", str(bundle)], env=dict(env, LD_LIBRARY_PATH=libraries),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=RUN_TIMEOUT)
        if scan.returncode != 0:
            fail("Ardour's VST3 scanner did not cache %s (exit status %d)" % (bundle.name, scan.returncode), scan.stdout)

        session = work / "session"
        try:
            result = subprocess.run(isolated + [lua_tool, str(HERE / "ardour" / "zentrel_preset.lua")],
                                    env=dict(env, ZENTREL_SESSION_DIR=str(session), ZENTREL_PRESET=PRESET),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired as timeout:
            output = timeout.output.decode(errors="replace") if isinstance(timeout.output, bytes) else str(timeout.output)
            fail("Ardour did not finish in %d s: it froze loading the preset while rolling" % RUN_TIMEOUT, output)
        if result.returncode != 0 or "\ndone" not in result.stdout:
            fail("%s exit status %d" % (lua_tool, result.returncode), result.stdout)
        print("PASS  Ardour loaded the preset while rolling and went on")

        text = next(session.glob("*.ardour")).read_text()
        found = re.search(r'type="vst3"[^>]*>.*?<chunk>([^<]*)</chunk>', text, re.S)
        if found is None:
            fail("the saved session holds no VST3 state", text)
        state = base64.b64decode(found.group(1))
        for wanted in (b'inputChannel="3"', b'outputChannel="2"', b'baseCC="40"'):
            if wanted not in state:
                fail("the saved state lacks %s: the preset's settings did not stay" % wanted.decode(), repr(state))
        print("PASS  the session saved after it holds the preset's settings")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
