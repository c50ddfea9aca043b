#!/usr/bin/env python3
"""The note path with chord naming and OSC on, beside the note path of builds without them, in
one run: each build's benchmarks in turn, five rounds, so that a change of load hits all alike.

    bench/compare_chord_osc.py MAIN_BUILD ENGINE_BUILD CURRENT_BUILD

Each argument is a build folder configured with -DZENTREL_BUILD_BENCHMARKS=ON (Release): one of
a commit before the chord and OSC were wired in (MAIN_BUILD, and ENGINE_BUILD for the switch board
without them), and one of the current sources. Prints each benchmark's median and range of CPU
time per event, and the ratios run by run.
"""
import sys
import json, subprocess, statistics, os, tempfile
if len(sys.argv) != 4:
    sys.exit(__doc__)
runs = {"main NotePath": [], "engine NotePath": [], "current NotePath (options off)": [], "current NotePath/ChordAndOsc": [], "current ChordNames/Lookup": []}
lost = []
for r in range(5):
    for build, flt, names in ((sys.argv[1], "^NotePath$", {"NotePath": "main NotePath"}),
                              (sys.argv[2], "^NotePath$", {"NotePath": "engine NotePath"}),
                              (sys.argv[3], "^NotePath$|NotePath/ChordAndOsc|ChordNames/Lookup$",
                               {"NotePath": "current NotePath (options off)", "NotePath/ChordAndOsc": "current NotePath/ChordAndOsc", "ChordNames/Lookup": "current ChordNames/Lookup"})):
        out = os.path.join(tempfile.gettempdir(), "chord-osc-bench-%d.json" % r)
        subprocess.run([build + "/bench/ZentrelBenchmarks", "--benchmark_min_time=0.5", "--benchmark_filter=" + flt,
                        "--benchmark_out=" + out, "--benchmark_out_format=json"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        for b in json.load(open(out))["benchmarks"]:
            if b["name"] in names:
                runs[names[b["name"]]].append(b["cpu_time"])
                if b["name"] == "NotePath/ChordAndOsc":
                    lost.append((b.get("osc_lost_per_event"), b.get("osc_sent_per_event")))
                    allocs = b.get("heap_allocs_per_event")
print("load", os.getloadavg())
for k, v in runs.items():
    print("%-32s median %.1f ns  range %.1f-%.1f  runs %s" % (k, statistics.median(v), min(v), max(v), ["%.1f" % x for x in v]))
m = runs["main NotePath"]; w = runs["current NotePath (options off)"]; c = runs["current NotePath/ChordAndOsc"]
print("ChordAndOsc / main NotePath per run:", ["%.2f" % (a / b) for a, b in zip(c, m)])
print("ChordAndOsc / current NotePath per run:", ["%.2f" % (a / b) for a, b in zip(c, w)])
print("current NotePath / main NotePath per run:", ["%.2f" % (a / b) for a, b in zip(w, m)])
e = runs["engine NotePath"]
print("current NotePath / engine NotePath per run:", ["%.2f" % (a / b) for a, b in zip(w, e)])
print("ChordAndOsc / engine NotePath per run:", ["%.2f" % (a / b) for a, b in zip(c, e)])
print("OSC messages per event (lost so far, sent so far):", lost)
print("heap allocations per event in the last ChordAndOsc run:", allocs)
