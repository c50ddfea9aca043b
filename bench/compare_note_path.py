#!/usr/bin/env python3
"""Compares the note path of two builds of the benchmarks in one run.

    bench/compare_note_path.py OLD_BUILD NEW_BUILD [--rounds 5] [--min-time 0.5]

OLD_BUILD is a build folder of a commit without the playing modes, NEW_BUILD one of the current
sources; both configured with -DZENTREL_BUILD_BENCHMARKS=ON (Release). Both builds' `NotePath`
benchmarks run the same 24 events (every class on, then off, on channel 7) with every mode off;
NEW_BUILD also runs `NotePath/AllModes`, the same events with every playing mode on.

Two measurements:
- CPU time: the three benchmarks in turn (old, new, new with all modes), --rounds times, so that
  a change of load hits all three alike; the median and range of each, and the load average.
- Instructions, counted by valgrind's callgrind (not affected by the load): the instructions
  spent inside the note handler (handleIncomingMidiMessage, with everything it calls) and in the
  blocks that drain the queue (processBlock, one per 16 events), divided by the number of note
  events the handler got.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

BENCHMARKS = [
    ("old", "NotePath", "pre-modes build, NotePath"),
    ("new", "NotePath", "current build, NotePath (modes off)"),
    ("new", "NotePath/AllModes", "current build, NotePath/AllModes"),
]

HANDLER = "ZentrelProcessor::handleIncomingMidiMessage("
BLOCK = "ZentrelProcessor::processBlock("


def binary_of (build):
    path = os.path.join (build, "bench", "ZentrelBenchmarks")

    if not os.access (path, os.X_OK):
        sys.exit (f"no benchmark binary at {path}: build the target ZentrelBenchmarks there")

    return path


def load_average():
    with open ("/proc/loadavg") as f:
        return float (f.read().split()[0])


def cpu_time_ns (binary, name, min_time):
    with tempfile.NamedTemporaryFile (suffix=".json") as out:
        run = subprocess.run ([binary, f"--benchmark_filter=^{name}$", f"--benchmark_min_time={min_time}",
                               f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        if run.returncode != 0:
            sys.exit (f"{binary} {name} failed:\n{run.stderr}")

        runs = [r for r in json.load (out)["benchmarks"] if r.get ("run_type") == "iteration"]

    if len (runs) != 1 or runs[0].get ("error_occurred"):
        sys.exit (f"{binary} {name}: no single successful run ({runs})")

    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[runs[0]["time_unit"]]
    return runs[0]["cpu_time"] * scale, runs[0].get ("heap_allocs_per_event", float ("nan"))


def callgrind_counts (build, binary, name, min_time, keep_dir):
    """Instructions inside the handler and the blocks, and the handler's calls, from the call
    arcs of a callgrind profile (inclusive cost of every call into the two functions)."""
    out_file = os.path.join (keep_dir, f"{build}-{name.replace ('/', '-')}.callgrind")
    subprocess.run (["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file, binary,
                     f"--benchmark_filter=^{name}$", f"--benchmark_min_time={min_time}"],
                    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    names = {}
    position_columns = 1
    totals = {HANDLER: [0, 0], BLOCK: [0, 0]}  # [calls, inclusive instructions]
    pending = None  # the target and call count of the last calls= line

    with open (out_file) as f:
        for line in f:
            line = line.rstrip ("\n")

            if pending is not None:
                target, calls = pending
                pending = None
                cost = int (line.split()[position_columns])
                totals[target][0] += calls
                totals[target][1] += cost
                continue

            if line.startswith ("positions:"):
                position_columns = len (line.split()) - 1
            elif line.startswith ("cfn="):
                callee = resolve (names, line[4:])
            elif line.startswith ("fn="):
                resolve (names, line[3:])
            elif line.startswith ("calls="):
                calls = int (line[6:].split()[0])

                for target in totals:
                    if target in callee:
                        pending = (target, calls)

    return {"events": totals[HANDLER][0], "handler": totals[HANDLER][1], "blocks": totals[BLOCK][1],
            "blockCalls": totals[BLOCK][0], "profile": out_file}


def resolve (names, text):
    # Callgrind names a function once in full, "(id) name", and later by "(id)" alone.
    if text.startswith ("("):
        ident, _, rest = text.partition (")")
        rest = rest.strip()

        if rest:
            names[ident] = rest

        return names.get (ident, "")

    return text


def main():
    parser = argparse.ArgumentParser (description=__doc__.splitlines()[0])
    parser.add_argument ("old_build")
    parser.add_argument ("new_build")
    parser.add_argument ("--rounds", type=int, default=5)
    parser.add_argument ("--min-time", type=float, default=0.5, help="--benchmark_min_time of each timed run")
    parser.add_argument ("--callgrind-min-time", type=float, default=0.5,
                         help="--benchmark_min_time under callgrind (CPU time there is ~50x slower)")
    parser.add_argument ("--no-callgrind", action="store_true")
    parser.add_argument ("--profiles", default=None, help="folder to keep the callgrind profiles in")
    args = parser.parse_args()

    binaries = {"old": binary_of (args.old_build), "new": binary_of (args.new_build)}
    times = {label: [] for _, _, label in BENCHMARKS}
    allocations = {label: [] for _, _, label in BENCHMARKS}
    loads = [load_average()]

    for round_index in range (args.rounds):
        for build, name, label in BENCHMARKS:
            time, heap = cpu_time_ns (binaries[build], name, args.min_time)
            times[label].append (time)
            allocations[label].append (heap)

        loads.append (load_average())
        print (f"round {round_index + 1}: " + ", ".join (f"{times[label][-1]:.1f}" for _, _, label in BENCHMARKS)
               + f" ns (load {loads[-1]:.2f})", flush=True)

    print (f"\nCPU time per event, {args.rounds} rounds of --benchmark_min_time={args.min_time}"
           f" (load average {min (loads):.2f}-{max (loads):.2f}):")
    medians = {}

    for _, _, label in BENCHMARKS:
        medians[label] = statistics.median (times[label])
        print (f"  {label:40s} median {medians[label]:6.1f} ns, range {min (times[label]):6.1f}-{max (times[label]):6.1f} ns,"
               f" heap allocations per event at most {max (allocations[label]):g}")

    old_label, new_label, modes_label = (label for _, _, label in BENCHMARKS)
    print (f"  all modes / pre-modes (medians): {medians[modes_label] / medians[old_label]:.3f}x  [goal <= 1.15x]")
    print (f"  modes off / pre-modes (medians): {medians[new_label] / medians[old_label]:.3f}x")
    print (f"  all modes / modes off (medians): {medians[modes_label] / medians[new_label]:.3f}x")

    if args.no_callgrind:
        return

    keep_dir = args.profiles or tempfile.mkdtemp (prefix="note-path-callgrind-")
    os.makedirs (keep_dir, exist_ok=True)
    print (f"\nInstructions per note event (callgrind, --benchmark_min_time={args.callgrind_min_time}; profiles in {keep_dir}):")
    per_event = {}

    for build, name, label in BENCHMARKS:
        counts = callgrind_counts (build, binaries[build], name, args.callgrind_min_time, keep_dir)

        if counts["events"] == 0:
            sys.exit (f"{label}: no calls of the note handler found in {counts['profile']}")

        handler = counts["handler"] / counts["events"]
        blocks = counts["blocks"] / counts["events"]
        per_event[label] = handler + blocks
        print (f"  {label:40s} {per_event[label]:7.1f} (handler {handler:6.1f}, blocks {blocks:5.1f};"
               f" {counts['events']} events, {counts['blockCalls']} blocks)")

    print (f"  all modes / pre-modes: {per_event[modes_label] / per_event[old_label]:.3f}x  [goal <= 1.15x]")
    print (f"  modes off / pre-modes: {per_event[new_label] / per_event[old_label]:.3f}x")
    print (f"  all modes / modes off: {per_event[modes_label] / per_event[new_label]:.3f}x")


if __name__ == "__main__":
    main()
