#!/usr/bin/env python3
"""Start-up time, first paint, resident memory and idle CPU of the real app, next to a bare JUCE
standalone.

    bench/app_footprint.py [--build-dir build-bench] [--runs 5] [--idle-seconds 30] [--no-build]
                           [--breakdown]
    bench/app_footprint.py --compare OTHER_APP [--rounds 6] [--idle-seconds 30] [--callgrind-rounds 3]
                           [--no-build]

Builds Zentrel_Standalone and the bare reference app (bench/bare) in the build folder (configured
with ZENTREL_BUILD_BENCHMARKS=ON), starts a private Xvfb and measures, for both apps in the same run,
over --runs rounds in which the two apps are launched one at a time, alternating which goes first
so that machine load hits both alike (medians and ranges are printed):
  - start-up: from launching the process to its window being mapped;
  - first paint: from launching the process to the first drawing into its window after the map;
  - resident memory (VmRSS) 3 s after the window was mapped; with --breakdown, also where it is:
    the resident pages of each mapping (/proc/PID/smaps) summed by file (anonymous memory, the
    heap and the stacks apart), medians over the rounds, the two executables split by their
    segments' permissions.
Both times come from bench/first_paint_watch.c (compiled here with cc), a small X client on the
same display that selects SubstructureNotify on the root window, gives each new top-level window a
DAMAGE object and reports its map and its first damage with the time of CLOCK_MONOTONIC; the
window is told apart by its _NET_WM_PID. Then, with both apps open and idle at the same time:
  - CPU over --idle-seconds with the window open: the sum of the run time of all the process's threads (/proc/PID/task/*/schedstat, nanoseconds), as a
    percentage of one core.
Then, with no display, the idle CPU of the app in its no-display mode, if the app has one.
--idle-seconds 0 leaves out both idle measurements. For steady figures pin the run to cores that
nothing else uses (taskset -c CORES bench/app_footprint.py --no-build ...; Xvfb, the watcher and
the apps inherit it) and build beforehand. Every wait is bounded; the apps get a temporary HOME so no user settings are touched.

With --compare, only the idle window is measured, for the built Zentrel against another Zentrel
binary (say an older commit's build): over --rounds rounds under one Xvfb, both apps are open and
idle at the same time (started in alternating order), and for each the CPU time and the wake-ups
(voluntary context switches of all its threads, /proc/PID/task/*/status) over --idle-seconds are
taken. Wake-ups hardly depend on how loaded the machine is; CPU time does. --callgrind-rounds adds,
per app and round, the instructions executed per second over one idle window under valgrind's
callgrind (instrumentation switched on once the window is up, counters zeroed after 5 s, dumped at
the end of the window), a count that does not depend on the machine's load.
"""

import argparse
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build(build_dir):
    run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DZENTREL_BUILD_BENCHMARKS=ON"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "--parallel", "2", "--target", "Zentrel_Standalone",
         "ZentrelBare_Standalone"])


class Xvfb:
    def __init__(self):
        for number in range(90, 140):
            if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
                self.display = f":{number}"
                break
        else:
            sys.exit("no free X display number")
        self.process = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                sys.exit("Xvfb did not start")
            time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def build_watcher(build_dir):
    """bench/first_paint_watch.c compiled into the build folder (again when the source is newer)."""
    source = os.path.join(ROOT, "bench", "first_paint_watch.c")
    binary = os.path.join(build_dir, "first_paint_watch")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        os.makedirs(build_dir, exist_ok=True)
        run(["cc", "-O2", "-o", binary, source, "-lXdamage", "-lX11"])
    return binary


class PaintWatch:
    """bench/first_paint_watch.c running on a display: the map and first paint of each window, by
    the PID of the process that made it, in time.monotonic() seconds."""

    def __init__(self, binary, display):
        self.process = subprocess.Popen([binary, display], stdout=subprocess.PIPE, text=True)
        self.condition = threading.Condition()
        self.mapped = {}
        self.painted = {}
        if self.process.stdout.readline().strip() != "ready":
            sys.exit("the first-paint watcher did not start")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            fields = line.split()
            if len(fields) >= 4 and fields[0] in ("map", "paint"):
                with self.condition:
                    table = self.mapped if fields[0] == "map" else self.painted
                    table.setdefault(int(fields[2]), float(fields[3]))
                    self.condition.notify_all()

    def wait(self, kind, pid, deadline, alive):
        """The monotonic time of the PID's first window map ("map") or first paint ("paint")."""
        table = self.mapped if kind == "map" else self.painted
        with self.condition:
            while pid not in table:
                if not alive():
                    raise RuntimeError(f"app exited before its window's {kind}")
                if time.monotonic() > deadline:
                    raise RuntimeError(f"no window {kind} within the time limit")
                self.condition.wait(timeout=0.05)
            return table[pid]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class App:
    """One running instance with its own temporary HOME."""

    def __init__(self, path, display, prefix=(), watch=None):
        self.home = tempfile.mkdtemp(prefix="zentrel-footprint-")
        env = dict(os.environ, HOME=self.home)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        self.display = display
        self.watch = watch
        self.started = time.monotonic()
        self.process = subprocess.Popen([*prefix, path], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def wait_for_window(self, timeout=30.0):
        """Seconds from launch until the process has a mapped window."""
        deadline = self.started + timeout
        if self.watch:
            return self.watch.wait("map", self.process.pid, deadline, self.alive) - self.started
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"app exited with {self.process.returncode} before showing a window")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                                   env=dict(os.environ, DISPLAY=self.display), capture_output=True, text=True)
            if found.stdout.strip():
                return time.monotonic() - self.started
            time.sleep(0.01)
        raise RuntimeError("no window within the time limit")

    def wait_for_first_paint(self, timeout=30.0):
        """Seconds from launch until the process first drew into its mapped window."""
        return self.watch.wait("paint", self.process.pid, self.started + timeout, self.alive) - self.started

    def resident_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmRSS")

    def cpu_ns(self):
        total = 0
        task_dir = f"/proc/{self.process.pid}/task"
        for task in os.listdir(task_dir):
            try:
                with open(f"{task_dir}/{task}/schedstat") as schedstat:
                    total += int(schedstat.read().split()[0])
            except FileNotFoundError:
                pass  # a thread that ended meanwhile
        return total

    def wake_ups(self, message_thread_only=False):
        """Voluntary context switches of all the process's threads so far (or of its main thread,
        the message thread, alone)."""
        total = 0
        task_dir = f"/proc/{self.process.pid}/task"
        for task in [str(self.process.pid)] if message_thread_only else os.listdir(task_dir):
            try:
                with open(f"{task_dir}/{task}/status") as status:
                    for line in status:
                        if line.startswith("voluntary_ctxt_switches:"):
                            total += int(line.split()[1])
            except FileNotFoundError:
                pass  # a thread that ended meanwhile
        return total

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)


def resident_by_mapping(pid, executable):
    """Resident KiB per mapped file (anonymous memory, the heap and the stacks apart), from
    /proc/PID/smaps; the executable's own mappings split by their permissions."""
    totals = {}
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if fields and "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                path = fields[5] if len(fields) > 5 else ""
                if path and os.path.realpath(path) == os.path.realpath(executable):
                    name = f"the executable ({fields[1]})"
                elif path.startswith("/"):
                    name = os.path.basename(path)
                else:
                    name = path or "[anonymous]"
            elif fields and fields[0] == "Rss:" and name is not None:
                totals[name] = totals.get(name, 0) + int(fields[1])
    return totals


def print_breakdown(breakdowns, names):
    """Medians per mapping over the rounds, largest first; mappings under 64 KiB in both summed."""
    keys = set()
    for name in names:
        for totals in breakdowns[name]:
            keys.update(totals)
    median = {name: {key: statistics.median(totals.get(key, 0) for totals in breakdowns[name]) for key in keys}
              for name in names}
    print(f"\nResident memory by mapping, KiB (median of {len(breakdowns[names[0]])} rounds, /proc/PID/smaps Rss):")
    print(f"{'':40}" + "".join(f"{name:>12}" for name in names) + f"{'difference':>12}")
    small = {name: 0 for name in names}
    for key in sorted(keys, key=lambda k: -max(median[name][k] for name in names)):
        values = [median[name][key] for name in names]
        if max(values) < 64 and not key.startswith("the executable"):
            for name in names:
                small[name] += median[name][key]
            continue
        print(f"{key[:40]:40}" + "".join(f"{v:12.0f}" for v in values) + f"{values[0] - values[1]:+12.0f}")
    print(f"{'(mappings under 64 KiB)':40}" + "".join(f"{small[name]:12.0f}" for name in names)
          + f"{small[names[0]] - small[names[1]]:+12.0f}")
    sums = [sum(median[name].values()) for name in names]
    print(f"{'sum of the medians':40}" + "".join(f"{v:12.0f}" for v in sums) + f"{sums[0] - sums[1]:+12.0f}")


def idle_cpu_percent(apps, seconds):
    """CPU of each app over the same idle stretch, in percent of one core."""
    before = [app.cpu_ns() for app in apps]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [100.0 * (app.cpu_ns() - b) / (elapsed * 1e9) for app, b in zip(apps, before)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=30.0)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--breakdown", action="store_true",
                        help="print the resident memory of both apps by mapping (smaps)")
    parser.add_argument("--compare", metavar="OTHER_APP", help="another Zentrel binary to compare idle figures with")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--callgrind-rounds", type=int, default=0,
                        help="with --compare: rounds of instruction counting under callgrind")
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build_dir)
    if not args.no_build:
        build(build_dir)
    zentrel = os.path.join(build_dir, "Zentrel_artefacts", "Release", "Standalone", "Zentrel")
    bare = os.path.join(build_dir, "bench", "bare", "ZentrelBare_artefacts", "Release", "Standalone", "ZentrelBare")
    # A comparison measures two Zentrel builds; only the full report needs the bare app.
    for path in (zentrel,) if args.compare else (zentrel, bare):
        if not os.access(path, os.X_OK):
            sys.exit(f"not built: {path}")

    if args.compare:
        compare_idle(zentrel, os.path.abspath(args.compare), args)
        return

    names = {"Zentrel": zentrel, "bare": bare}
    startup = {name: [] for name in names}
    paint = {name: [] for name in names}
    resident = {name: [] for name in names}
    breakdowns = {name: [] for name in names}
    idle = {name: [] for name in names}
    watcher = build_watcher(build_dir)

    xvfb = Xvfb()
    watch = PaintWatch(watcher, xvfb.display)
    try:
        for run_index in range(args.runs):
            order = list(names) if run_index % 2 == 0 else list(reversed(list(names)))
            for name in order:
                app = App(names[name], xvfb.display, watch=watch)
                try:
                    startup[name].append(app.wait_for_window())
                    paint[name].append(app.wait_for_first_paint())
                    time.sleep(max(0.0, app.started + startup[name][-1] + 3 - time.monotonic()))
                    resident[name].append(app.resident_kib())
                    if args.breakdown:
                        breakdowns[name].append(resident_by_mapping(app.process.pid, names[name]))
                finally:
                    app.stop()

        if args.idle_seconds > 0:
            # Both apps open and idle at the same time, so machine load affects both alike.
            apps = {name: App(path, xvfb.display, watch=watch) for name, path in names.items()}
            try:
                for app in apps.values():
                    app.wait_for_window()
                time.sleep(3)
                for name, percent in zip(apps, idle_cpu_percent(list(apps.values()), args.idle_seconds)):
                    idle[name].append(percent)
                for name, app in apps.items():
                    if not app.alive():
                        raise RuntimeError(f"{name} exited while idle")
            finally:
                for app in apps.values():
                    app.stop()
    finally:
        watch.stop()
        xvfb.stop()

    print(f"Machine: {os.cpu_count()} cores, this run on cores {sorted(os.sched_getaffinity(0))}, load average "
          f"{os.getloadavg()[0]:.2f} at the end (figures taken while other work runs on those cores are noisy)")
    print(f"{args.runs} rounds; medians, ranges in brackets")
    print(f"{'':24}{'Zentrel':>22}{'bare JUCE':>22}{'ratio':>7}{'goal':>24}")
    for label, values, scale, digits in (("start-up to window, ms", startup, 1000, 0),
                                         ("first paint, ms", paint, 1000, 0),
                                         ("resident memory, MiB", resident, 1 / 1024, 2)):
        z, b = statistics.median(values["Zentrel"]), statistics.median(values["bare"])
        cells = [f"{statistics.median(values[n]) * scale:.{digits}f} [{min(values[n]) * scale:.{digits}f}–"
                 f"{max(values[n]) * scale:.{digits}f}]" for n in ("Zentrel", "bare")]
        print(f"{label:24}{cells[0]:>22}{cells[1]:>22}{z / b:7.2f}{'<= 1.2x':>24}")
    if idle["Zentrel"]:
        z, b = idle["Zentrel"][0], idle["bare"][0]
        print(f"{'idle CPU, % of a core':24}{z:22.3f}{b:22.3f}{'':7}{f'diff {z - b:+.3f} pp (<= 0.05)':>24}")
    for label, values, scale in (("start-up runs (ms)", startup, 1000), ("first paint runs (ms)", paint, 1000),
                                 ("resident runs (KiB)", resident, 1)):
        print(f"  {label}: Zentrel {[round(v * scale) for v in values['Zentrel']]}, "
              f"bare {[round(v * scale) for v in values['bare']]}")
    ratios = [z / b for z, b in zip(paint["Zentrel"], paint["bare"])]
    print(f"  first paint ratio per round: {[round(r, 2) for r in ratios]}")

    if args.breakdown:
        print_breakdown(breakdowns, list(names))

    if args.idle_seconds > 0:
        headless_idle(zentrel, args.idle_seconds)


def compare_idle(zentrel, other, args):
    """Idle CPU and wake-ups of this build against another Zentrel binary, both open at once."""
    if not os.access(other, os.X_OK):
        sys.exit(f"not an executable: {other}")
    names = {"this build": zentrel, "other": other}
    cpu = {name: [] for name in names}
    wakes = {name: [] for name in names}
    message_wakes = {name: [] for name in names}
    instructions = {}

    xvfb = Xvfb()
    try:
        for round_index in range(args.rounds):
            order = list(names) if round_index % 2 == 0 else list(reversed(list(names)))
            apps = {name: App(names[name], xvfb.display) for name in order}
            try:
                for app in apps.values():
                    app.wait_for_window()
                time.sleep(3)
                before = {name: app.wake_ups() for name, app in apps.items()}
                before_message = {name: app.wake_ups(True) for name, app in apps.items()}
                start = time.monotonic()
                percents = idle_cpu_percent(list(apps.values()), args.idle_seconds)
                elapsed = time.monotonic() - start
                for name, percent in zip(apps, percents):
                    cpu[name].append(percent)
                    wakes[name].append((apps[name].wake_ups() - before[name]) / elapsed)
                    message_wakes[name].append((apps[name].wake_ups(True) - before_message[name]) / elapsed)
                for name, app in apps.items():
                    if not app.alive():
                        raise RuntimeError(f"{name} exited while idle")
            finally:
                for app in apps.values():
                    app.stop()
            print(f"round {round_index + 1}: " + ", ".join(
                f"{name} {cpu[name][-1]:.3f} % / {wakes[name][-1]:.1f} wake-ups/s "
                f"({message_wakes[name][-1]:.1f} on the message thread)" for name in names), flush=True)

        for round_index in range(args.callgrind_rounds):
            order = list(names) if round_index % 2 == 0 else list(reversed(list(names)))
            for name in order:
                instructions.setdefault(name, []).append(
                    callgrind_idle_instructions(names[name], xvfb.display, args.idle_seconds))
            print(f"callgrind round {round_index + 1}: " + ", ".join(
                f"{name} {instructions[name][-1]:.0f} instructions/s" for name in names), flush=True)
    finally:
        xvfb.stop()

    print(f"Machine: {os.cpu_count()} cores, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())} at the end")
    print(f"this build: {zentrel}\nother:      {other}")
    print(f"{'':30}{'this build':>12}{'other':>12}")
    for label, values, digits in (("idle CPU, % of a core, median", cpu, 3),
                                  ("wake-ups per second, median", wakes, 1),
                                  ("  of them message thread", message_wakes, 1)):
        print(f"{label:30}" + "".join(f"{statistics.median(values[name]):12.{digits}f}" for name in names))
    for name in names:
        print(f"  {name} per round: CPU {[round(v, 3) for v in cpu[name]]}, "
              f"wake-ups/s {[round(v, 1) for v in wakes[name]]}, "
              f"message thread {[round(v, 1) for v in message_wakes[name]]}")
    if instructions:
        print(f"{'instructions per second, median':30}"
              + "".join(f"{statistics.median(instructions[name]):12.0f}" for name in names))
        for name in names:
            print(f"  {name} per callgrind round ({args.idle_seconds:.0f} s each): "
                  f"{[round(v) for v in instructions[name]]}")


def callgrind_idle_instructions(path, display, seconds):
    """Instructions per second the idle app executes, counted by callgrind over one idle window."""
    out_dir = tempfile.mkdtemp(prefix="zentrel-callgrind-")
    out_file = os.path.join(out_dir, "callgrind.out")
    app = App(path, display, prefix=("valgrind", "--tool=callgrind", "--instr-atstart=no",
                                     f"--callgrind-out-file={out_file}"))
    try:
        app.wait_for_window(timeout=180)
        control = lambda *options: run(["callgrind_control", *options, str(app.process.pid)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        control("--instr=on")
        time.sleep(5)
        control("--zero")
        start = time.monotonic()
        time.sleep(seconds)
        control("--dump")
        elapsed = time.monotonic() - start
        deadline = time.monotonic() + 30
        while not glob.glob(out_file + ".*") and time.monotonic() < deadline:
            time.sleep(0.1)
        dumps = sorted(glob.glob(out_file + ".*"))
        if not dumps:
            raise RuntimeError("callgrind wrote no dump")
        time.sleep(1)  # let the dump be written whole
        with open(dumps[-1]) as dump:
            for line in dump:
                if line.startswith("totals:"):
                    return int(line.split()[1]) / elapsed
        raise RuntimeError("no totals in the callgrind dump")
    finally:
        app.stop()
        shutil.rmtree(out_dir, ignore_errors=True)


def headless_idle(path, seconds):
    """The app with no display at all: idle CPU of its no-display mode."""
    app = App(path, None)
    try:
        time.sleep(3)
        if not app.alive():
            print(f"no display: the app exited with {app.process.returncode} (no no-display mode)")
            return
        percent = idle_cpu_percent([app], seconds)[0]
        print(f"no display: idle CPU {percent:.3f} % of a core over {seconds:.0f} s (goal <= 0.05 %), "
              f"resident {app.resident_kib() / 1024:.1f} MiB")
    finally:
        app.stop()


if __name__ == "__main__":
    main()
