#!/usr/bin/env python3
"""Where the guest's scheduler puts the app, the minimal router and the latency tool, and what
that does to the side-by-side comparison, on the real ALSA sequencer, for measuring by hand.

    placement_in_vm.py APP LATENCY_TOOL [ROUNDS [LATENCY_ROUNDS [PLACEMENTS]]]

Boots the alsarig VM as run_in_vm.py does (same guest packages, so the same cached image) and
runs guest_placement.sh: the app on VirMIDI 0-0 -> 0-1 and the minimal router (beside
LATENCY_TOOL) on 0-2 -> 0-3, and ROUNDS times (default 4) each placement in turn (PLACEMENTS,
e.g. "apart:0:1:1 together:0:0:0", NAME:TOOL:APP:ROUTER CPUs, picks some):

    free              nothing pinned: wherever the guest's scheduler puts them
    apart             the tool on CPU 0, both routers on CPU 1
    app-with-tool     the tool and the app on CPU 0, the router on CPU 1
    router-with-tool  the tool and the router on CPU 0, the app on CPU 1
    together          everything on CPU 0

For each latency run (LATENCY_ROUNDS rounds, default 500, the tool alternating its notes between
the two) prints both medians and their ratio, where the tool read each route's answers, and for each thread of the
two routers that ran in it: its CPU before and after, migrations, switches and wake-ups (local:
woken by a thread on its own CPU; remote: from the other CPU), its time per note in user
space and in the kernel (the kernel's split of its run time, sampled at each tick), read and
write system calls and minor faults during the run. Nothing is judged. The guest's files stay
in placement-out beside LATENCY_TOOL.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import package_checks
import perf_checks
import run_in_vm

HERE = Path(__file__).resolve().parent


def threads(path):
    """{(process, tid): {"comm": name, key: value}} of one snapshot."""
    rows = {}
    for line in path.read_text().splitlines() if path.exists() else []:
        process, tid, comm, *fields = line.split("\t")
        values = {"comm": comm}
        for field in fields:
            key, _, value = field.partition("=")
            values[key.split(".")[-1]] = value
        rows[(process, tid)] = values
    return rows


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return 0.0


def report(out):
    ratios = {}
    cpus = (out / "cpus.txt").read_text().split("\n") if (out / "cpus.txt").exists() else []
    if len(cpus) >= 4:
        print(f"{cpus[0]} virtual CPUs, {cpus[1].split(':', 1)[-1].strip()}, "
              f"{'with' if cpus[2] != '0' else 'without'} process-context identifiers, clock source {cpus[3]}")
    for latency in sorted(out.glob("latency-*.txt")):
        label = latency.name[len("latency-"):-len(".txt")]
        placement = label.split("-", 1)[1]
        text = latency.read_text()
        figures = perf_checks.latency_figures(text)
        cpus = dict(re.findall(r"^([\w-]+): the tool read the answers on(.*)$", text, re.M))
        if "app" not in figures or "router" not in figures:
            print(f"{label}: {text.strip()}")
            continue
        ratio = figures["app"]["median"] / figures["router"]["median"]
        ratios.setdefault(placement, []).append(ratio)
        print(f"{label}: app {figures['app']['median']:.3f} ms, router {figures['router']['median']:.3f} ms "
              f"= {ratio:.2f}x; 99th pct. {figures['app']['p99']:.3f} / {figures['router']['p99']:.3f} ms; "
              f"tool on{cpus.get('app', '?')}")
        before, after = threads(out / f"before-{label}.txt"), threads(out / f"after-{label}.txt")
        for key, values in after.items():
            old = before.get(key, {})
            delta = {k: number(values.get(k)) - number(old.get(k)) for k in values if k not in ("comm", "psr")}
            if not delta.get("nr_switches"):
                continue
            notes = figures["app"]["count"]
            user, system = (delta.get(k, 0) * 10_000 / notes for k in ("utime", "stime"))
            print(f"    {key[0]:6} {values['comm']:16} user {user:.1f} us + kernel {system:.1f} us per note  cpu {old.get('psr')}->{values.get('psr')}  "
                  f"switches {delta.get('nr_switches', 0):.0f} (involuntary {delta.get('nr_involuntary_switches', 0):.0f})  "
                  f"wakeups {delta.get('nr_wakeups', 0):.0f} (local {delta.get('nr_wakeups_local', 0):.0f}, "
                  f"remote {delta.get('nr_wakeups_remote', 0):.0f})  migrations {delta.get('nr_migrations', 0):.0f}  "
                  f"ran {delta.get('sum_exec_runtime', 0):.1f} ms  reads {delta.get('syscr', 0):.0f} writes "
                  f"{delta.get('syscw', 0):.0f} minor faults {delta.get('minflt', 0):.0f}")
    print("--- idle median, app / router, by placement")
    for placement, values in ratios.items():
        print(f"{placement:18} {' '.join(f'{v:.2f}' for v in values)}   median {statistics.median(values):.2f}x, "
              f"spread {min(values):.2f}-{max(values):.2f}x")


def main():
    if len(sys.argv) not in (3, 4, 5, 6):
        sys.exit(__doc__)
    app, latency_tool = (Path(p).resolve() for p in sys.argv[1:3])
    options = sys.argv[3:]
    kept = latency_tool.parent / "placement-out"
    rig = run_in_vm.alsa_rig()

    stage = Path(tempfile.mkdtemp(prefix="zentrel-placement-"))
    try:
        (stage / "bin").mkdir()
        (stage / "settings").mkdir()
        shutil.copy2(app, stage / "bin" / "Zentrel")
        for tool in (latency_tool, latency_tool.parent / "ZentrelMinimalRouter"):
            shutil.copy2(tool, stage / "bin" / tool.name)
        (stage / "settings" / "bound.settings").write_text(
            run_in_vm.settings_file(run_in_vm.state_block("VirMIDI 0-0", "VirMIDI 0-1")))
        depends = package_checks.prepare(stage, app, run_in_vm.settings_file(run_in_vm.state_block("VirMIDI 0-0", "Network")))
        env = dict(os.environ, ALSARIG_EXTRA_PKGS=" ".join([run_in_vm.GUEST_PACKAGES] + depends))
        rig_run = subprocess.run([str(rig), "-n", "-t", "600", "-d", str(stage), str(HERE / "guest_placement.sh")] + options,
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if rig_run.returncode != 0:
            print(rig_run.stdout)
        shutil.rmtree(kept, ignore_errors=True)
        if (stage / "out").exists():
            shutil.copytree(stage / "out", kept)
        report(kept)
        return rig_run.returncode
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
