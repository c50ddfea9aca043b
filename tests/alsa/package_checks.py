"""The Debian package in the VM (used by run_in_vm.py; guest side: guest_package.sh).

prepare() makes the package with cpack from the app's build folder and stages it, the guest script
and a settings file that binds the output to the network bridge's port "Network"; it returns the
package's declared dependencies, which the guest image must hold so that a plain `dpkg -i`
succeeds (the guest has no apt source). verify() checks what the guest left:

- `dpkg -i` installs the package, and `zentrel` on the PATH is the installed one;
- the installed zentrel, headless, bound to VirMIDI 0-0 and VirMIDI 0-1, turns the notes into
  exactly the expected controllers;
- the same through aseqnet: zentrel's output bound by name to "Network" (server and client in
  the guest, over the loopback address), the bridge's far side connected to VirMIDI 0-1;
- the note-to-controller time with and without the network hop.
"""
import re
import shutil
import statistics
import subprocess
from pathlib import Path

HERE = Path(__file__).resolve().parent


def build_folder(app):
    for folder in Path(app).resolve().parents:
        if (folder / "CMakeCache.txt").exists():
            return folder
    raise SystemExit(f"no CMake build folder above {app}")


def prepare(stage, app, network_settings):
    """Stages the package, guest_package.sh and settings/network.settings; returns the names of
    the package's dependencies."""
    package_dir = stage / "package"
    package_dir.mkdir()
    made = subprocess.run(["cpack", "-G", "DEB", "-B", str(package_dir / "cpack")], cwd=build_folder(app),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if made.returncode != 0:
        raise SystemExit("cpack failed:\n" + made.stdout)
    (deb,) = (package_dir / "cpack").glob("*.deb")
    shutil.move(str(deb), package_dir / deb.name)
    shutil.rmtree(package_dir / "cpack")
    shutil.copy2(HERE / "guest_package.sh", stage / "guest_package.sh")
    (stage / "settings" / "network.settings").write_text(network_settings)

    depends = subprocess.run(["dpkg-deb", "-f", str(package_dir / deb.name), "Depends"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
    # "libc6 (>= 2.34), libx11-6, a | b" -> the first choice of each, without versions
    return sorted({item.split("|")[0].split("(")[0].strip() for item in depends.split(",") if item.strip()})


def read(path):
    return path.read_text().strip() if path.exists() else "missing"


def sequencer_ports(path):
    """{"c:p": {"client": name, "port": name, "Connecting To": [c, ...], "Connected From": [c, ...]}}
    and {client number: client name} from a copy of /proc/asound/seq/clients. (Names are not
    unique: both ends of aseqnet are clients "Net Client" with a port "Network".)"""
    ports, names, current = {}, {}, None
    client = None
    for line in path.read_text().splitlines() if path.exists() else []:
        if match := re.match(r'Client +(\d+) : "([^"]*)"', line):
            client = match.group(1)
            names[client] = match.group(2)
        elif match := re.match(r'  Port +(\d+) : "([^"]*)"', line):
            current = {"client": names[client], "port": match.group(2), "Connecting To": [], "Connected From": []}
            ports[f"{client}:{match.group(1)}"] = current
        elif current is not None and (match := re.match(r"    (Connecting To|Connected From): (.*)", line)):
            current[match.group(1)] = re.findall(r"(\d+):\d+", match.group(2))
    return ports, names


def device_port(ports, name):
    """The port of that name that is not one of Zentrel's own."""
    for port in ports.values():
        if port["port"] == name and port["client"] != "Zentrel":
            return port
    return {"client": None, "port": None, "Connecting To": [], "Connected From": []}


def latency(out, phase):
    text = read(out / f"{phase}-latency.txt")
    median = re.search(r"median ([0-9.]+) ms", text)
    return text, float(median.group(1)) if median else None


def turn_results(path):
    """[(exit status, median ms, minimum ms)] of the latency runs appended to one file."""
    results, text = [], read(path)
    runs = re.split(r"^status \d+\n?", text + "\n", flags=re.M)
    for run, status in zip(runs, re.findall(r"^status (\d+)$", text, flags=re.M)):
        median = re.search(r"median ([0-9.]+) ms", run)
        low = re.search(r"min ([0-9.]+) ms", run)
        results.append((int(status), float(median.group(1)) if median else None, float(low.group(1)) if low else None))
    return results


def verify(out, check, wire_messages, expected):
    print("--- the Debian package, installed in the guest with dpkg -i")
    check(read(out / "package-dpkg-status") == "0", "dpkg -i installs the package with the dependencies it declares",
          read(out / "package-dpkg.log"))
    query = read(out / "package-query.txt")
    check("Status: install ok installed" in query and "\nVersion: 1.0.2-1\n" in query + "\n",
          "dpkg lists zentrel 1.0.2-1 as installed", query)
    check(read(out / "package-command.txt") == "/usr/bin/zentrel", "zentrel on the PATH is /usr/bin/zentrel",
          read(out / "package-command.txt"))

    for phase, what, output_port in (("package-direct", "bound to VirMIDI 0-0 and VirMIDI 0-1", "VirMIDI 0-1"),
                                     ("package-net", "output bound to aseqnet's port \"Network\"", "Network")):
        print(f"--- the installed zentrel, headless, {what}")
        ports, names = sequencer_ports(out / f"{phase}-clients.txt")
        readers = device_port(ports, "VirMIDI 0-0")["Connecting To"]
        check([names.get(c) for c in readers] == ["Zentrel"], "the installed app's client reads VirMIDI 0-0",
              f"readers: {readers}")
        # Zentrel's own ports take the names of the ports they connect to: look at the others.
        candidates = {address: port for address, port in ports.items()
                      if port["port"] == output_port and port["client"] != "Zentrel"}
        written = [address for address, port in candidates.items()
                   if "Zentrel" in [names.get(c) for c in port["Connected From"]]]
        check(len(written) == 1, f"the installed app's client writes to a port named {output_port}",
              f"ports: {[(address, port['Connected From']) for address, port in candidates.items()]}")

        if phase == "package-net":
            into_virmidi = device_port(ports, "VirMIDI 0-1")["Connected From"]
            far = [address.split(":")[0] for address in candidates if address not in written]
            check(len(far) == 1 and into_virmidi == far,
                  "the bridge's far side, and only it, writes to VirMIDI 0-1", f"far side {far}, writers {into_virmidi}")

        received = out / f"{phase}-received.raw"
        got = wire_messages(received.read_bytes()) if received.exists() else []
        check(got == expected, f"hw:0,1 gave exactly the {len(expected)} expected controllers, in order",
              f"expected {expected}\n      got      {got}")
        text, _ = latency(out, phase)
        check(read(out / f"{phase}-latency-status") == "0", "every latency probe got its controller", text)
        print("      " + text)
        check(read(out / f"{phase}-exit-status") == "0", "SIGTERM: the installed app exits with status 0",
              f"got {read(out / f'{phase}-exit-status')}")

    print("--- the cost of the aseqnet hop: direct and through the bridge, in turns, same zentrel")
    turns = {path: turn_results(out / f"package-turns-{path}.txt") for path in ("direct", "network")}
    for path, results in turns.items():
        check(len(results) == 4 and all(status == 0 for status, _, _ in results),
              f"{path}: every probe of the 4 turns got its controller", read(out / f"package-turns-{path}.txt"))
    if all(len(results) == 4 for results in turns.values()):
        added = sorted(n[1] - d[1] for d, n in zip(turns["direct"], turns["network"]) if None not in (d[1], n[1]))
        for path, results in turns.items():
            print(f"      {path:8} medians {', '.join(f'{m} ms' for _, m, _ in results)}; minimums "
                  f"{', '.join(f'{low} ms' for _, _, low in results)}")
        if added:
            print(f"      the hop added {statistics.median(added):.3f} ms to the median (turn by turn: "
                  f"{', '.join(f'{a:+.3f}' for a in added)} ms)")
        # The fastest probe of a turn is the least disturbed by the host's load.
        fastest = sorted(n[2] - d[2] for d, n in zip(turns["direct"], turns["network"]) if None not in (d[2], n[2]))
        if fastest:
            print(f"      the hop added {statistics.median(fastest):.3f} ms to the fastest probe (turn by turn: "
                  f"{', '.join(f'{a:+.3f}' for a in fastest)} ms)")
