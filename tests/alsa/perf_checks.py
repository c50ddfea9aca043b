"""The performance phase of the VM stage (guest_perf.sh): latency and bursts for the sequencer
alone, the minimal libasound router and the app, and how the app's input thread is scheduled.

The stage fails here only on a lost, extra or reordered controller of the app (2 000-note
bursts, latency probes) and on a wrong scheduling of its threads. Latency figures and the
10 000-note bursts are recorded and printed, never judged: emulation is too noisy for that.
"""
import re
import shutil
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOOLS = ("ZentrelMidiBurst", "ZentrelMinimalRouter")

# Latency runs: the app on VirMIDI 0-0 -> 0-1 and a reference on 0-2 -> 0-3, notes alternating.
LATENCY_RUNS = [
    ("with-seq", "beside the sequencer alone"),
    ("with-router", "beside the minimal router"),
    ("normal-with-router", "real-time refused, beside the minimal router"),
]
ROUTE_NAMES = {
    "app": "The app (real-time input thread)",
    "app-normal": "The app (real-time refused)",
    "seq": "The sequencer alone (aconnect)",
    "router": "Minimal libasound router",
}
NOTICE = ("zentrel: MIDI input runs at normal priority (real-time scheduling refused: Operation not permitted; "
          "real-time kit: no system bus (Failed to connect to socket /var/run/dbus/system_bus_socket: "
          "No such file or directory)); notes may come late while the machine is busy.")


def stage(stage_dir, tools_dir):
    """Puts the guest script and the tools beside the others (tools_dir holds ZentrelMidiLatency)."""
    shutil.copy2(HERE / "guest_perf.sh", stage_dir / "guest_perf.sh")
    for tool in TOOLS:
        shutil.copy2(Path(tools_dir) / tool, stage_dir / "bin" / tool)


def read(path):
    return path.read_text().strip() if path.exists() else None


def latency_figures(text):
    """{route label: figures} of one latency run's output."""
    figures = {}
    for line in (text or "").splitlines():
        match = re.match(r"(?:([\w-]+): )?note in -> \w+ out, (\d+) messages: min ([\d.]+) ms, median ([\d.]+) ms, "
                         r"95th percentile ([\d.]+) ms, 99th percentile ([\d.]+) ms, max ([\d.]+) ms", line)
        if match:
            label, count, *times = match.groups()
            figures[label or ""] = dict(zip(("count", "min", "median", "p95", "p99", "max"),
                                            [int(count)] + [float(t) for t in times]))
    return figures


def tool_cpus(text):
    """{route label: {cpu: answers}}: where the latency tool ran when each route's answers came."""
    cpus = {}
    for label, rest in re.findall(r"^(?:([\w-]+): )?the tool read the answers on(.*)$", text or "", re.M):
        cpus[label] = {int(cpu): int(count) for cpu, count in re.findall(r"CPU (\d+): (\d+)", rest)}
    return cpus


def placement(path):
    """[(process, thread name, CPUs allowed, last CPU)] of a placement-*.txt (guest_perf.sh)."""
    return [tuple(line.split("\t")) for line in (path.read_text().splitlines() if path.exists() else []) if line.count("\t") == 3]


def burst_result(perf, label, wire_messages):
    """(expected, received, exact, rate, text) of one burst, checked here from the raw bytes."""
    expected_path, raw_path = perf / f"burst-{label}.expected", perf / f"burst-{label}.raw"
    if not expected_path.exists() or not raw_path.exists():
        return None
    expected = expected_path.read_text().split("\n")[:-1]
    received = wire_messages(raw_path.read_bytes())
    text = read(perf / f"burst-{label}.txt") or ""
    rate = re.search(r"([\d.]+) notes/s", text)
    return expected, received, received == expected, float(rate.group(1)) if rate else None, text


def first_difference(expected, received):
    for i, (e, r) in enumerate(zip(expected, received)):
        if e != r:
            return f"message {i + 1}: expected {e}, got {r}"
    return f"lengths {len(expected)} expected, {len(received)} received"


def threads(path):
    rows = []
    for line in (path.read_text().splitlines() if path.exists() else []):
        name, policy, priority = line.split("\t")
        rows.append((name, int(policy), int(priority)))
    return rows


def client_pools(path, name):
    """{"Output pool": {...}, "Input pool": {...}} of the first client of that name in a copy of
    /proc/asound/seq/clients, each {"Pool size": n, "Peak cells in use": n, ...}."""
    pools, mine, current = {}, False, None
    for line in (path.read_text().splitlines() if path.exists() else []):
        if line.startswith("Client "):
            if pools:
                break
            mine = f'"{name}"' in line
        elif mine and line.strip() in ("Output pool :", "Input pool :"):
            current = pools.setdefault(line.strip()[:-2], {})
        elif mine and current is not None and ":" in line:
            key, _, value = line.partition(":")
            if value.strip().isdigit():
                current[key.strip()] = int(value)
    return pools


def verify(out, check, wire_messages):
    perf = out / "perf"
    print("--- performance: latency, bursts, scheduling (tests/alsa/guest_perf.sh)")
    if not perf.exists():
        check(False, "the performance phase ran")
        return

    # The app's sequencer client: the kernel's largest pools, and how deep its input queue got.
    pools = client_pools(perf / "clients-after-bursts.txt", "Zentrel")
    check(pools.get("Input pool", {}).get("Pool size") == 2000 and pools.get("Output pool", {}).get("Pool size") == 2000,
          "the app's sequencer client has input and output pools of 2000 events", f"pools: {pools}")
    for name, when in (("clients-after-2000-bursts.txt", "the 2 000-note bursts"), ("clients-after-bursts.txt", "all bursts")):
        queue = client_pools(perf / name, "Zentrel").get("Input pool")
        if queue:
            print(f"      the app's input queue after {when}: peak {queue.get('Peak cells in use')} "
                  f"of {queue.get('Pool size')} cells, {queue.get('Alloc failures')} refused")

    # Scheduling of the app's threads: only the input thread changes, and only where allowed.
    for phase, policy, priority, notice in (("perf", 1, 10, 0), ("perf-normal", 0, 0, 1), ("perf-user", 1, 5, 0)):
        rows = threads(perf / f"threads-{phase}.txt")
        if not rows:
            if phase == "perf":
                check(False, f"{phase}: the app's threads were read", "no thread list")
            else:
                print(f"SKIP  {phase}: not run (no setpriv in the guest?)")
            continue
        inputs = [r for r in rows if r[0] == "MIDI input"]
        others = [r for r in rows if r[0] != "MIDI input"]
        check(len(inputs) == 1 and inputs[0][1:] == (policy, priority),
              f"{phase}: the MIDI input thread runs with policy {policy}, priority {priority}", f"threads: {rows}")
        check(all(r[1] == 0 for r in others), f"{phase}: every other thread of the app runs at normal priority",
              f"threads: {rows}")
        log = (read(out / f"{phase}-app.log") or "").splitlines()
        check(log.count(NOTICE) == notice, f"{phase}: the notice line appears {notice} time(s) on stderr",
              f"log: {log}")

    # Bursts: the app's 2 000-note bursts must give exactly the model's controllers.
    bursts = {}
    for path in sorted(perf.glob("burst-*.txt")):
        label = path.name[len("burst-"):-len(".txt")]
        bursts[label] = burst_result(perf, label, wire_messages)
    for label in ("app-2000-1", "app-2000-2", "app-2000-3", "app-busy-2000"):
        result = bursts.get(label)
        check(result is not None and result[2],
              f"burst {label}: exactly the model's controllers, in order",
              "not run" if result is None else first_difference(result[0], result[1]))
    # Latency probes: every note of the app's route got its controller (the tool stops at the
    # first answer missing on any route and names the route).
    figures, placements = {}, {}
    for run, _ in LATENCY_RUNS:
        for load in ("idle", "busy"):
            text = read(perf / f"latency-{run}-{load}.txt")
            status = read(perf / f"latency-{run}-{load}.status")
            if status is None and run.startswith("normal"):
                continue
            lost_by_app = status != "0" and (text is None or re.search(r"^app[\w-]*: (no |\d+ answers)", text, re.M))
            check(not lost_by_app, f"latency {run}-{load}: every note of the app got its controller", text or "not run")
            figures[(run, load)] = latency_figures(text)
            # Both routes on equal terms: every router thread on one and the same CPU, the tool on
            # one CPU for every route (guest_perf.sh's placement). Latency itself is not judged.
            if status is not None:
                rows = placement(perf / f"placement-{run}-{load}.txt")
                routers = {allowed for _, _, allowed, _ in rows}
                tool = {cpu for route in tool_cpus(text).values() for cpu in route}
                check(len(routers) == 1 and len(tool) == 1,
                      f"latency {run}-{load}: the routers shared one CPU and the tool kept to one",
                      f"routers' threads: {rows}; the tool read answers on CPUs {sorted(tool)}")
                placements[(run, load)] = (sorted(routers), sorted(tool))

    table = ["| Run | Router | Guest | Notes | Median | 95th pct. | 99th pct. | Max |",
             "|---|---|---|---|---|---|---|---|"]
    for run, description in LATENCY_RUNS:
        for load in ("idle", "busy"):
            for route, f in (figures.get((run, load)) or {}).items():
                table.append(f"| {description} | {ROUTE_NAMES.get(route, route)} | "
                             f"{'idle' if load == 'idle' else 'two busy processes'} | {f['count']} | "
                             f"{f['median']:.3f} ms | {f['p95']:.3f} ms | {f['p99']:.3f} ms | {f['max']:.3f} ms |")
    table += ["", "| Burst | Router | Expected | Received | Exact | Sustained rate |", "|---|---|---|---|---|---|"]
    for label, result in bursts.items():
        if result:
            expected, received, exact, rate, _ = result
            rate_text = f"{rate:,.0f} notes/s" if rate and exact else "(lossy: no rate)"
            table.append(f"| {label} | {label.split('-')[0]} | {len(expected)} | {len(received)} | "
                         f"{'yes' if exact else 'no: ' + first_difference(expected, received)} | {rate_text} |")
    idle, busy = figures.get(("with-router", "idle")) or {}, figures.get(("with-router", "busy")) or {}
    # The note path against the least a program can do, side by side (docs/PERFORMANCE.md).
    for load, f in (("idle", idle), ("with two busy processes", busy)):
        if "app" in f and "router" in f:
            table += ["", f"The app beside the minimal router, guest {load}: median {f['app']['median']:.3f} ms = "
                          f"{f['app']['median'] / f['router']['median']:.2f}x the router's {f['router']['median']:.3f} ms "
                          f"(goal <= 1.15x), 99th percentile {f['app']['p99']:.3f} ms = "
                          f"{f['app']['p99'] / f['router']['p99']:.2f}x the router's {f['router']['p99']:.3f} ms"
                          + (" (goal <= 1.3x)." if load == "idle" else ".")]
    if ("with-router", "idle") in placements:
        routers, tool = placements[("with-router", "idle")]
        table += ["", f"Placement: the latency and burst tools on CPU {', '.join(map(str, tool))}, "
                      f"the app (all its threads) and the minimal router on CPU {', '.join(routers)}."]
    if "app" in idle and "app" in busy and "router" in busy:
        table += ["", f"Goal, the app with two busy processes: 99th percentile {busy['app']['p99']:.3f} ms = "
                      f"{busy['app']['p99'] / idle['app']['p99']:.2f}x its idle 99th percentile (goal <= 2x), "
                      f"{busy['app']['p99'] / busy['router']['p99']:.2f}x the minimal router's under the same load (goal <= 3x)."]
    (perf / "table.md").write_text("\n".join(table) + "\n")
    print("\n".join("      " + line for line in table))
