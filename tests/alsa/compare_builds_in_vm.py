#!/usr/bin/env python3
"""Two builds of the app against each other on the real ALSA sequencer, for measuring by hand.

    compare_builds_in_vm.py OLD_APP NEW_APP LATENCY_TOOL [TURNS]

Boots the alsarig VM as run_in_vm.py does (same guest packages, so the same cached image) and
runs guest_compare.sh: both apps headless, one on VirMIDI 0-0 -> 0-1 and the other on
0-2 -> 0-3, swapped every turn, the latency tool (500 rounds, the route measured first turning
with every message) alternating between them. Prints each turn's figures; nothing is judged.
The package of the build folder above NEW_APP is made only to learn its dependencies.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import package_checks
import run_in_vm

HERE = Path(__file__).resolve().parent


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    old, new, latency_tool = (Path(p).resolve() for p in sys.argv[1:4])
    turns = sys.argv[4] if len(sys.argv) == 5 else "4"
    rig = run_in_vm.alsa_rig()

    stage = Path(tempfile.mkdtemp(prefix="zentrel-compare-"))
    try:
        (stage / "bin").mkdir()
        (stage / "settings").mkdir()
        shutil.copy2(old, stage / "bin" / "ZentrelOld")
        shutil.copy2(new, stage / "bin" / "ZentrelNew")
        shutil.copy2(latency_tool, stage / "bin" / "ZentrelMidiLatency")
        for name, ports in (("p01", ("VirMIDI 0-0", "VirMIDI 0-1")), ("p23", ("VirMIDI 0-2", "VirMIDI 0-3"))):
            (stage / "settings" / f"{name}.settings").write_text(run_in_vm.settings_file(run_in_vm.state_block(*ports)))
        depends = package_checks.prepare(stage, new, run_in_vm.settings_file(run_in_vm.state_block("VirMIDI 0-0", "Network")))
        env = dict(os.environ, ALSARIG_EXTRA_PKGS=" ".join([run_in_vm.GUEST_PACKAGES] + depends))
        rig_run = subprocess.run([str(rig), "-n", "-t", "600", "-d", str(stage), str(HERE / "guest_compare.sh"), turns],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = rig_run.stdout.splitlines()
        print("\n".join(line for line in lines if line.startswith(("turn ", "old:", "new:"))) or rig_run.stdout)
        return rig_run.returncode
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
