#!/usr/bin/env python3
"""Where a single note's time goes on the app's input thread, from a trace build's stamps.

    note_path_trace.py TRACE-FILE...

A build configured with -DZENTREL_NOTE_PATH_TRACE=ON writes, at exit, one line per stamp
("nanoseconds stage", source/midi/NotePathTrace.h) to $ZENTREL_NOTE_PATH_TRACE_FILE; the VM
stage's performance phase sets it for the app it measures (out/perf/trace-PHASE.txt). Only the
wakes of the input thread that delivered exactly one message and sent exactly one controller are
taken: the latency runs' notes, one at a time, not the bursts'. Prints the median time between
consecutive stages, from the wake to the next wait, and the number of such wakes.
"""
import statistics
import sys
from pathlib import Path


def single_note_wakes(path):
    """Each wake (from 'woke' to the next 'waitEntered') as a list of (stage, nanoseconds)."""
    wakes, current = [], None
    for line in Path(path).read_text().splitlines():
        nanoseconds, stage = line.split()
        if stage == "woke":
            current = [(stage, int(nanoseconds))]
        elif current is not None:
            current.append((stage, int(nanoseconds)))
            if stage == "waitEntered":
                stages = [s for s, _ in current]
                if stages.count("handlerEntered") == 1 and stages.count("sent") == 1:
                    wakes.append(current)
                current = None
    return wakes


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        wakes = single_note_wakes(path)
        print(f"{path}: {len(wakes)} single-note wakes")
        if not wakes:
            continue
        # Steps by their position in the wake, named by the stages at both ends: every such wake
        # takes the same steps (a second read after delivering, for example, shows as its own step).
        shapes = {}
        for wake in wakes:
            shapes.setdefault(tuple(s for s, _ in wake), []).append(wake)
        shape, same = max(shapes.items(), key=lambda item: len(item[1]))
        print(f"  the most common sequence of stages, {len(same)} wakes of {len(wakes)}:")
        for i in range(1, len(shape)):
            step = [(w[i][1] - w[i - 1][1]) / 1000 for w in same]
            print(f"  {shape[i - 1]:>15} -> {shape[i]:<15} median {statistics.median(step):8.1f} us")
        total = [(w[-1][1] - w[0][1]) / 1000 for w in same]
        print(f"  {'woke':>15} -> {'waitEntered':<15} median {statistics.median(total):8.1f} us")


if __name__ == "__main__":
    main()
