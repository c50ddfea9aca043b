# The performance phase, sourced by guest.sh inside the VM (it uses guest.sh's note, poll,
# links_of, app_alive, stop_app and $OUT, $CARD). For three routers between the same two virtual
# ports (the sequencer alone joining them, the minimal libasound router, the app) it measures
# note -> answer latency with the guest idle and with two busy processes, one per virtual CPU,
# and plays bursts of notes; then it starts the app where real-time scheduling is refused, and
# as a user whose rtprio limit allows it. Everything goes to out/perf/; perf_checks.py on the
# host judges it. Latency is recorded, never judged: emulation is too noisy for that.
#
# Tools (bin/): ZentrelMidiLatency, ZentrelMidiBurst, ZentrelMinimalRouter.

PERF=$OUT/perf
mkdir -p "$PERF"
read -r PERF_V0 PERF_V1 _ <<< "$RIG_VIRMIDI_CLIENTS"
PERF_ROUNDS=500          # 1000 note messages per latency run
PERF_BUSY=()

load_on() {
    local i
    for i in 1 2; do ( while :; do :; done ) & PERF_BUSY+=($!); done
    note "perf: two busy processes started (${PERF_BUSY[*]})"
}
load_off() {
    kill "${PERF_BUSY[@]}" 2>/dev/null; wait "${PERF_BUSY[@]}" 2>/dev/null
    PERF_BUSY=()
    sleep 1   # let the guest settle back to idle
}

latency() { # label [--echo]
    local label=$1; shift
    /tmp/bin/ZentrelMidiLatency "$PERF_ROUNDS" "$@" > "$PERF/latency-$label.txt" 2>&1
    echo $? > "$PERF/latency-$label.status"
    note "perf: latency $label: $(cat "$PERF/latency-$label.txt")"
}

burst() { # label notes seed [--echo]
    local label=$1
    /tmp/bin/ZentrelMidiBurst "$2" "$3" "$PERF/burst-$label" ${4:-} > "$PERF/burst-$label.txt" 2>&1
    echo $? > "$PERF/burst-$label.status"
    note "perf: burst $label: $(cat "$PERF/burst-$label.txt")"
}

# Every thread of a process: name, scheduling policy (0 normal, 1 FIFO, 2 RR), real-time priority.
threads_of() { # pid file
    local stat
    for stat in /proc/"$1"/task/*/stat; do
        printf '%s\t%s\n' "$(cat "${stat%/stat}/comm" 2>/dev/null)" "$(sed 's/.*) //' "$stat" | awk '{ print $39 "\t" $38 }')"
    done > "$2"
}

# Like guest.sh's start_app, with a command put before the app (setpriv, prlimit).
start_app_as() { # phase settings-file owner prefix...
    local phase=$1 settings=$2 owner=$3 home=/tmp/home-$1; shift 3
    rm -rf "$home"; mkdir -p "$home/.config"
    cp "settings/$settings" "$home/.config/Zentrel.settings"
    chown -R "$owner" "$home"
    env -u DISPLAY HOME="$home" "$@" /tmp/bin/Zentrel > "$OUT/$phase-app.log" 2>&1 &
    APP=$!
    note "$phase: app started (pid $APP) with $settings: $*"
}

perf_app_bound() { poll 60 input_bound && poll 20 output_bound; }

#==============================================================================
note "perf: the sequencer alone (aconnect VirMIDI $CARD-0 -> VirMIDI $CARD-1)"
aconnect "$PERF_V0:0" "$PERF_V1:0"
latency seq-idle --echo
load_on; latency seq-busy --echo; load_off
burst seq-2000 2000 1 --echo
burst seq-10000 10000 7 --echo
aconnect -d "$PERF_V0:0" "$PERF_V1:0"

#==============================================================================
note "perf: the minimal libasound router"
/tmp/bin/ZentrelMinimalRouter "VirMIDI $CARD-0" "VirMIDI $CARD-1" > "$PERF/router.log" 2>&1 & ROUTER=$!
router_ready() { kill -0 "$ROUTER" 2>/dev/null || return 2; grep -q '^ready' "$PERF/router.log"; }
if poll 20 router_ready; then
    latency router-idle
    load_on; latency router-busy; load_off
    for seed in 1 2 3; do burst router-2000-$seed 2000 $seed; done
    burst router-10000 10000 7
else
    note "perf: the minimal router did not start: $(cat "$PERF/router.log")"
fi
kill "$ROUTER" 2>/dev/null; wait "$ROUTER" 2>/dev/null

#==============================================================================
# The app as root: real-time scheduling is allowed (CAP_SYS_NICE).
start_app_as perf bound.settings root
if perf_app_bound; then
    threads_of "$APP" "$PERF/threads-perf.txt"
    latency app-idle
    load_on
    latency app-busy
    burst app-busy-2000 2000 4
    load_off
    for seed in 1 2 3; do burst app-2000-$seed 2000 $seed; done
    burst app-10000 10000 7
else
    note "perf: the app did not subscribe to both devices"
fi
stop_app perf

#==============================================================================
# The app where real-time scheduling is refused: root without CAP_SYS_NICE, rtprio limit 0.
if command -v setpriv > /dev/null; then
    start_app_as perf-normal bound.settings root prlimit --rtprio=0 setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice
    if perf_app_bound; then
        threads_of "$APP" "$PERF/threads-perf-normal.txt"
        latency app-normal-idle
        load_on; latency app-normal-busy; load_off
    else
        note "perf-normal: the app did not subscribe to both devices"
    fi
    stop_app perf-normal

    # An ordinary user whose rtprio limit is 5 (what an "audio" group grants, lower here than
    # the app's wish of 10): the input thread runs real-time at the limit.
    PERF_SEQ_MODE=$(stat -c %a /dev/snd/seq)
    chmod a+rw /dev/snd/seq
    start_app_as perf-user bound.settings nobody prlimit --rtprio=5 setpriv --reuid=nobody --regid=nogroup --clear-groups
    if perf_app_bound; then
        threads_of "$APP" "$PERF/threads-perf-user.txt"
    else
        note "perf-user: the app did not subscribe to both devices"
    fi
    stop_app perf-user
    chmod "$PERF_SEQ_MODE" /dev/snd/seq
else
    note "perf: no setpriv in the guest, priority phases skipped"
fi
note "perf: done"
