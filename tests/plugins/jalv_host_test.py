#!/usr/bin/env python3
"""The built LV2 bundle in jalv, a real LV2 host, on a JACK server with the dummy backend (no sound
hardware): a looping note sequence (jack_midiseq) goes into the plugin, its output into a MIDI
monitor (jack_midi_dump). Every note must come out as it went in, directly followed, at the same
frame, by the controller it causes (on channel 8, 127 when a pitch class starts sounding, 0 when it
stops). The plugin's JACK client has its MIDI input and output and no audio port, and jalv's
console lists the plugin's seven settings among its controls. A plugin whose settings are control
ports gets its base controller from jalv's command line (`-c baseCC=35`: controllers from 35); one
whose settings are parameter properties keeps its default (controllers from 20), as jalv's command
line and console set control ports only.

    tests/plugins/jalv_host_test.py BUILD/Zentrel_artefacts/Release/LV2/Zentrel.lv2
"""
import ctypes
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

URI = "urn:brivane:zentrel"
# A loop of 4800 frames (0.1 s): C4, E4, G4, C5 (the class of C again, after C4 ended), then C4
# and C5 overlapping, so that the note-off of one C turns the class off while the other sounds.
LOOP = ["4800", "0", "60", "1000", "1200", "64", "1000", "2400", "67", "300", "3000", "72", "500",
        "3600", "60", "600", "3700", "72", "200"]
PERIOD = 256   # frames per JACK cycle: the notes above fall at varied positions within cycles
NOTES_WANTED = 24   # four turns of the loop
SETTINGS = ("inputChannel", "anyChannel", "outputChannel", "baseCC", "countHeld", "obeyAllNotesOff", "tapMapping")

DUMP_LINE = re.compile(r"^\s*(\d+):((?: [0-9a-f]{2})+)")


def fail(message):
    print("FAIL  " + message)
    sys.exit(1)


def reserve_server_name(timeout=60.0):
    """The test's JACK server name, held by a lock while the test runs: one such test at a time on
    the machine. JACK servers started side by side share one registry, and then at times a client
    of one fails to open ("jack server not running?") or never shows its ports. One fixed name also
    keeps the registry clean: it holds at most eight servers, and the entry of one that ended
    without unregistering (killed, say) is taken back only when a server of the same name starts."""
    lock = open("/tmp/zentrel-jack-test.lock", "w")
    deadline = time.monotonic() + timeout
    while True:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return "zentrel-test", lock
        except BlockingIOError:
            if time.monotonic() > deadline:
                fail("another test has held its JACK server for %d s" % timeout)
            time.sleep(0.1)


def end_with_this_test():
    """Run in each child before it starts: the child is killed when this test's process ends,
    however it ends (killed at ctest's timeout, say), so that no server or client of the test
    lives on to be found by the next run under the same server name."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def shares_our_folders(pid):
    """Whether a process sees this test's /tmp (the lock) and /dev/shm (JACK's registry and
    sockets). One in another root or container on the machine (the Debian 13 stage's, say) has
    its own, so a server of the same name there is none of this test's business."""
    try:
        return all(os.stat("/proc/%d/root%s" % (pid, folder)).st_dev == os.stat(folder).st_dev
                   for folder in ("/tmp", "/dev/shm"))
    except OSError:
        return False


def jackd_processes(server=None):
    """The pids of the running JACK servers (of one name, if given) that share this test's
    folders."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                arguments = f.read().split(b"\0")
        except (OSError, ValueError):
            continue
        if os.path.basename(arguments[0]) not in (b"jackd", b"jackdbus"):
            continue
        named = b"-n" in arguments[:-1] and arguments[arguments.index(b"-n") + 1] == (server or "").encode()
        if (server is None or named) and shares_our_folders(int(entry)):
            found.append(int(entry))
    return found


def clear_what_killed_runs_left(server):
    """Before the server starts, what a killed run of this test may have left (runs killed
    before their children were tied to them, or by hand):
    - a JACK server of this name still running: the name's lock is held, so it belongs to no
      running test, and it would answer in place of this test's own server, which cannot start
      beside it;
    - JACK's metadata store (/dev/shm/jack_db-UID), shared by all servers of the user: a client
      killed while it held a lock there leaves the lock taken, and every server then hangs in
      it. With no server of the user running it holds nothing alive, and is made anew."""
    left = jackd_processes(server)
    for number in (signal.SIGTERM, signal.SIGKILL):
        for pid in left:
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 3
        while any(os.path.exists("/proc/%d" % pid) for pid in left) and time.monotonic() < deadline:
            time.sleep(0.05)
    if not jackd_processes():
        shutil.rmtree("/dev/shm/jack_db-%d" % os.getuid(), ignore_errors=True)


# How long the server and the clients' ports are given to appear: well beyond what they take (under
# a second) even on a machine so busy that a test is starved for seconds at a time.
START_TIMEOUT = 30


def wait_for_ports(env, ports, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        listed = subprocess.run(["jack_lsp"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split("\n")
        if all(port in listed for port in ports):
            return
        time.sleep(0.1)
    fail("JACK ports did not appear: %s (listed: %s)" % (ports, listed))


def read_lines(stream, lines):
    """Collects a process's output lines as they come (in a thread of its own)."""
    for line in stream:
        lines.append(line)


def wait_for_notes(lines, wanted, timeout=60.0):
    """Until the monitor has shown the wanted number of notes; how long JACK and the host take
    to start depends on the machine's load."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        notes = sum(1 for line in list(lines) if (match := DUMP_LINE.match(line)) and int(match.group(2).split()[0], 16) & 0xE0 == 0x80)
        if notes >= wanted:
            return
        time.sleep(0.1)


def has_control_ports(bundle):
    with open(os.path.join(bundle, "dsp.ttl")) as description:
        return 'lv2:symbol "baseCC"' in description.read()


def expected_after(events, base_cc):
    """Each event of the dump with the controller the plugin gives it, if any."""
    lit = [False] * 12
    expected = []
    for frame, data in events:
        expected.append((frame, data))
        if len(data) == 3 and data[0] & 0xE0 == 0x80:
            on = data[0] & 0xF0 == 0x90 and data[2] > 0
            pitch_class = data[1] % 12
            if lit[pitch_class] != on:
                lit[pitch_class] = on
                expected.append((frame, [0xB7, base_cc + pitch_class, 127 if on else 0]))
    return expected


def main():
    if len(sys.argv) != 2 or not os.path.isfile(os.path.join(sys.argv[1], "manifest.ttl")):
        print(__doc__)
        sys.exit(2)
    bundle = os.path.abspath(sys.argv[1])
    base_cc = 35 if has_control_ports(bundle) else 20

    # The JACK tools come in different packages by release (jack_wait is in jackd2 on Debian 12,
    # in jack-example-tools on 13): name the missing command, not a package.
    missing = [tool for tool in ("jackd", "jack_wait", "jack_connect", "jack_lsp", "jack_midi_dump", "jack_midiseq", "jalv")
               if shutil.which(tool) is None]
    if missing:
        fail("missing commands: %s (scripts/install-deps.sh plugins installs them)" % " ".join(missing))

    server, server_lock = reserve_server_name()
    # No X display: the framework inside the plugin otherwise connects to ":0", which may be an
    # end-to-end test's Xvfb running at the same time; when that one exits, Xlib ends jalv.
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1",
               LV2_PATH=os.path.dirname(bundle) + ":/usr/lib/lv2", DISPLAY=":4095")
    processes = []
    dump = None
    server_started = False

    logs = {}

    def start(*command, live=False, console=False):
        """Starts a child; its output is read as it comes (live) or kept in a file for the end.
        Never a pipe read only at the end: jackd reports every cycle a slow client misses, and
        once such a pipe is full its cycle thread waits in that write, and no note moves again."""
        log = None if live else tempfile.TemporaryFile(mode="w+")
        process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE if console else subprocess.DEVNULL,
                                   stdout=subprocess.PIPE if live else log,
                                   stderr=subprocess.STDOUT, text=True, preexec_fn=end_with_this_test)
        processes.append(process)
        logs[process] = log
        return process

    clear_what_killed_runs_left(server)
    try:
        jackd = start("jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", str(PERIOD))
        # Only this test's own server counts: the clients below must not find another one.
        server_started = subprocess.run(["jack_wait", "-s", server, "-w", "-t", str(START_TIMEOUT)], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0 \
                         and jackd.poll() is None
        if server_started:
            host = start("jalv", "-x", "-n", "Zentrel", *(["-c", "baseCC=%d" % base_cc] if base_cc != 20 else []), URI,
                         console=True)
            dump = start("jack_midi_dump", "-a", "Monitor", live=True)
            dump_lines = []
            dump_reader = threading.Thread(target=read_lines, args=(dump.stdout, dump_lines), daemon=True)
            dump_reader.start()
            sequencer = start("jack_midiseq", "Sequencer", *LOOP)
            wait_for_ports(env, ["Zentrel:in", "Zentrel:out", "Monitor:input", "Sequencer:out"])
            host.stdin.write("controls\n")
            host.stdin.flush()
            listed = subprocess.run(["jack_lsp"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True).stdout.split("\n")
            plugin_ports = sorted(port for port in listed if port.startswith("Zentrel:"))

            # The monitor first, so that it sees everything the plugin is given.
            for source, destination in (("Zentrel:out", "Monitor:input"), ("Sequencer:out", "Zentrel:in")):
                if subprocess.run(["jack_connect", source, destination], env=env).returncode != 0:
                    fail("jack_connect %s %s" % (source, destination))
            wait_for_notes(dump_lines, NOTES_WANTED)
    finally:
        # Clients first, the server last; each is given a few seconds to exit.
        for process in reversed(processes):
            if process.stdin is not None:
                process.stdin.close()
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        outputs = []
        for process in processes:
            log = logs[process]
            if log is not None:
                log.seek(0)
            outputs.append("" if log is None else log.read())
        if dump is not None:
            dump_reader.join(timeout=5)
        server_lock.close()

    if not server_started:
        fail("the JACK server did not start:\n" + outputs[0])

    # A MIDI effect: its MIDI input and output, and no audio port besides them.
    if plugin_ports != ["Zentrel:in", "Zentrel:out"]:
        fail("jalv gave the plugin the JACK ports %s, not its MIDI input and output alone" % plugin_ports)

    host_output = outputs[1]
    if "Failed to instantiate" in host_output:
        fail("jalv could not instantiate the plugin:\n" + host_output)

    # jalv's console names a parameter property after its URI, a control port by its symbol.
    listed_controls = set(re.findall(r"^(?:> )*(\w+) = ", host_output, re.M))
    unlisted = [setting for setting in SETTINGS
                if setting not in listed_controls and re.sub(r"\W", "_", URI[len("urn:"):]) + "_" + setting not in listed_controls]
    if unlisted:
        fail("jalv's console does not list the controls %s:\n%s" % (", ".join(unlisted), host_output))

    # The monitor was stopped mid-run: a last line without its end may be cut short.
    events = []
    for line in [line for line in dump_lines if line.endswith("\n")]:
        match = DUMP_LINE.match(line)
        if match:
            events.append((int(match.group(1)), [int(byte, 16) for byte in match.group(2).split()]))

    notes = [event for event in events if event[1][0] & 0xE0 == 0x80]
    if len(notes) < NOTES_WANTED:
        fail("the monitor saw %d notes from the plugin (jalv said:\n%s\nthe JACK server said:\n%s)"
             % (len(notes), host_output, outputs[0][-4000:]))

    # What the plugin put out must be the notes with their controllers, up to where the monitor
    # stopped (possibly between a note and its controller), and nothing more.
    expected = expected_after(notes, base_cc)
    if len(events) > len(expected) or events != expected[:len(events)]:
        first = next((i for i, (a, b) in enumerate(zip(events, expected)) if a != b), min(len(events), len(expected)))
        dropped = any("ringbuffer was full" in line for line in dump_lines)
        fail("the plugin's output (%d events) differs from the notes with their controllers (%d) at event %d:\n"
             "  got      %s\n  expected %s%s" % (len(events), len(expected), first, events[max(0, first - 2):first + 4],
                                                 expected[max(0, first - 2):first + 4],
                                                 "\n  (the monitor itself dropped events: its buffer was full)" if dropped else ""))
    got = events

    controllers = sum(1 for _, data in got if data[0] == 0xB7)
    print("PASS  jalv: %d notes in, each with its controller (%d controllers, from %d) at its frame; ports %s;"
          " the seven settings listed as controls" % (len(notes), controllers, base_cc, ", ".join(plugin_ports)))


if __name__ == "__main__":
    main()
