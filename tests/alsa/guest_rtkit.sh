# Sourced by guest.sh after guest_perf.sh, whose start_app_as, threads_of and perf_app_bound it
# uses. Real-time scheduling from the real-time kit service (org.freedesktop.RealtimeKit1), for
# an ordinary user with no real-time allowance of its own (rtprio limit 0, no CAP_SYS_NICE):
#   rtkit-none  no system bus: the input thread runs at normal priority, one notice on stderr;
#   rtkit       a system bus with the kit and the authority it asks (polkitd): the kit makes the
#               input thread real-time.
# No init system runs in the guest, so the bus and both services are started here, and stopped
# at the end. The checks are in rtkit_checks.py.

RTKIT=$OUT/rtkit
mkdir -p "$RTKIT"
RTKIT_PIDS=()

rtkit_user_app() { # phase
    start_app_as "$1" bound.settings nobody prlimit --rtprio=0 setpriv --reuid=nobody --regid=nogroup --clear-groups
    if perf_app_bound; then
        threads_of "$APP" "$RTKIT/threads-$1.txt"
        cp "/proc/$APP/limits" "$RTKIT/limits-$1.txt"
    else
        note "$1: the app did not subscribe to both devices"
    fi
    stop_app "$1"
}

on_system_bus() { # name
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

if [ -x /usr/libexec/rtkit-daemon ] && [ -x /usr/lib/polkit-1/polkitd ] && command -v dbus-daemon > /dev/null &&
   command -v setpriv > /dev/null; then
    RTKIT_SEQ_MODE=$(stat -c %a /dev/snd/seq)
    chmod a+rw /dev/snd/seq

    rtkit_user_app rtkit-none

    mkdir -p /run/dbus
    dbus-uuidgen --ensure
    dbus-daemon --system --fork --print-pid > "$RTKIT/dbus.pid" 2> "$RTKIT/dbus.log"
    RTKIT_PIDS+=("$(cat "$RTKIT/dbus.pid")")
    # The kit grants real-time scheduling to users of a login session only (its polkit action's
    # defaults); the guest has no sessions, so a rule grants it to our user, as on a headless
    # machine that serves a player without logging anyone in.
    mkdir -p /etc/polkit-1/rules.d
    cat > /etc/polkit-1/rules.d/50-zentrel-test.rules <<'RULES'
polkit.addRule (function (action, subject) {
    if (action.id == "org.freedesktop.RealtimeKit1.acquire-real-time" && subject.user == "nobody")
        return polkit.Result.YES;
});
RULES
    /usr/lib/polkit-1/polkitd --no-debug > "$RTKIT/polkitd.log" 2>&1 & RTKIT_PIDS+=($!)
    poll 60 on_system_bus org.freedesktop.PolicyKit1 || note "rtkit: polkitd is not on the system bus"
    # The kit's own limits are its defaults (RR at most 20, RLIMIT_RTTIME at most 200 ms). Its
    # canary, a real-time thread that must run every few seconds, starves whenever the host
    # holds the emulated CPUs back; the kit then takes that for a lockup and refuses every
    # request for 5 minutes (seen in a full run on a busy host), so it runs without one. It
    # forbids itself to write files (RLIMIT_FSIZE 0), so its log goes through a pipe.
    /usr/libexec/rtkit-daemon --no-canary --stderr > >(cat > "$RTKIT/rtkit-daemon.log") 2>&1 & RTKIT_PIDS+=($!)
    poll 60 on_system_bus org.freedesktop.RealtimeKit1 || note "rtkit: rtkit-daemon is not on the system bus"
    # One check by the authority before the app asks: under emulation a first request through the
    # kit took up to 8 s in trials (later ones well under 1 s), beyond the second the app waits.
    pkcheck --action-id org.freedesktop.RealtimeKit1.acquire-real-time --process $$ > /dev/null 2>&1
    note "rtkit: system bus, polkitd and rtkit-daemon started (${RTKIT_PIDS[*]})"

    rtkit_user_app rtkit

    kill "${RTKIT_PIDS[@]}" 2>/dev/null
    for pid in "${RTKIT_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || poll 10 eval "! kill -0 $pid 2>/dev/null"
    done
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
    chmod "$RTKIT_SEQ_MODE" /dev/snd/seq
    note "rtkit: done"
else
    note "rtkit: no rtkit-daemon, polkitd, dbus-daemon or setpriv in the guest, phase skipped"
fi
