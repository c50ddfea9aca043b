"""The real-time kit phase of the VM stage (guest_rtkit.sh): an ordinary user with no real-time
allowance of its own runs the app, without a system bus and then with the real-time kit service.

Without a bus the input thread must run at normal priority with one notice line on stderr that
says what was tried; with the kit it must run real-time as the kit grants it (SCHED_RR by the
kit's default, at the app's priority 10, below the kit's maximum of 20), with no notice, and the
app must have lowered its real-time CPU time limit to the kit's 200 ms.
"""
import shutil
from pathlib import Path

import perf_checks

HERE = Path(__file__).resolve().parent

NO_BUS_NOTICE = perf_checks.NOTICE   # the same refusal: no CAP_SYS_NICE, rtprio limit 0, no system bus
SCHED_OTHER, SCHED_RR = 0, 2


def stage(stage_dir):
    shutil.copy2(HERE / "guest_rtkit.sh", stage_dir / "guest_rtkit.sh")


def read(path):
    return path.read_text() if path.exists() else ""


def realtime_timeout(limits_text):
    """(soft, hard) of "Max realtime timeout" in a copy of /proc/PID/limits."""
    for line in limits_text.splitlines():
        if line.startswith("Max realtime timeout"):
            return tuple(line[len("Max realtime timeout"):].split()[:2])
    return None


def verify(out, check):
    rtkit = out / "rtkit"
    print("--- real-time scheduling from the real-time kit, for an ordinary user (tests/alsa/guest_rtkit.sh)")
    for phase, policy, priority, notices, timeout in (("rtkit-none", SCHED_OTHER, 0, [NO_BUS_NOTICE], ("unlimited", "unlimited")),
                                                      ("rtkit", SCHED_RR, 10, [], ("200000", "200000"))):
        rows = perf_checks.threads(rtkit / f"threads-{phase}.txt")
        inputs = [r for r in rows if r[0] == "MIDI input"]
        others = [r for r in rows if r[0] != "MIDI input"]
        check(len(inputs) == 1 and inputs[0][1:] == (policy, priority),
              f"{phase}: the MIDI input thread runs with policy {policy}, priority {priority}", f"threads: {rows}")
        check(rows and all(r[1] == SCHED_OTHER for r in others),
              f"{phase}: every other thread of the app runs at normal priority", f"threads: {rows}")
        log = read(out / f"{phase}-app.log").splitlines()
        check([line for line in log if "normal priority" in line] == notices,
              f"{phase}: {len(notices)} notice line(s) on stderr" + (" naming the refusal and the missing bus" if notices else ""),
              f"log: {log}")
        got_timeout = realtime_timeout(read(rtkit / f"limits-{phase}.txt"))
        check(got_timeout == timeout, f"{phase}: real-time CPU time limit (soft, hard) {timeout}", f"got {got_timeout}")
        status = read(out / f"{phase}-exit-status").strip()
        check(status == "0", f"{phase}: SIGTERM: the app exits with status 0", f"got {status or 'missing'}")

    grants = [line for line in read(rtkit / "rtkit-daemon.log").splitlines() if "Successfully made thread" in line]
    check(len(grants) == 1 and grants[0].endswith("RT at priority 10."),
          "rtkit: the kit's log shows one grant, at priority 10", f"grants: {grants}")
    for line in grants:
        print("      " + line)
