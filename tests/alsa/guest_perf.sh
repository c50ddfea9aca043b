# The performance phase, sourced by guest.sh inside the VM (it uses guest.sh's note, poll,
# links_of, app_alive, stop_app and $OUT, $CARD). Three routers join two virtual ports: the app,
# the sequencer alone, and the minimal libasound router. Latency (note -> answer) is measured
# with the guest idle and with two busy processes, one per virtual CPU; bursts of notes are
# played. The app joins VirMIDI 0-0 -> 0-1 while a reference joins 0-2 -> 0-3, and the latency
# tool alternates its notes between the two, so that the host's own load (emulation runs on a
# shared machine) falls on both alike. Then the app is started where real-time scheduling is
# refused, and as a user whose rtprio limit allows it. Everything goes to out/perf/;
# perf_checks.py on the host judges it. Latency is recorded, never judged.
#
# Placement: the measuring tools (latency, bursts) run on virtual CPU 0, every router (the app,
# all its threads, and the minimal router) on CPU 1, the same for both routes of a comparison.
# Left to the guest's scheduler, the route that happened to share the tool's CPU paid or saved
# a switch between address spaces on each note (under emulation a switch flushes the emulated
# TLB) while the other paid a wake across CPUs, and the ratio of the two medians swung between
# about 0.9x and 1.35x with the same binaries (docs/PERFORMANCE.md, "Placement"). The busy
# processes are one per CPU. placement-*.txt records where each thread ran.
#
# Tools (bin/): ZentrelMidiLatency, ZentrelMidiBurst, ZentrelMinimalRouter.

PERF=$OUT/perf
mkdir -p "$PERF"
read -r PERF_V0 PERF_V1 PERF_V2 PERF_V3 _ <<< "$RIG_VIRMIDI_CLIENTS"
PERF_ROUNDS=500          # 1000 note messages per route and latency run
PERF_BUSY=()
# Where the tools and the routers run (see the header); a guest with one CPU runs all on it.
if [ "$(nproc)" -ge 2 ]; then PERF_TOOL_CPU=0 PERF_ROUTER_CPU=1; else PERF_TOOL_CPU=0 PERF_ROUTER_CPU=0; fi
on_tool_cpu() { taskset -c "$PERF_TOOL_CPU" "$@"; }
# What the guest's clock reads run on (under emulation a clock read can be a system call).
cat /sys/devices/system/clocksource/clocksource0/current_clocksource > "$PERF/clocksource.txt" 2>&1

load_on() {
    local cpu
    for cpu in "$PERF_TOOL_CPU" "$PERF_ROUTER_CPU"; do
        taskset -c "$cpu" bash -c 'while :; do :; done' & PERF_BUSY+=($!)
    done
    note "perf: two busy processes started (${PERF_BUSY[*]})"
}
load_off() {
    kill "${PERF_BUSY[@]}" 2>/dev/null; wait "${PERF_BUSY[@]}" 2>/dev/null
    PERF_BUSY=()
    sleep 1   # let the guest settle back to idle
}

latency() { # run-label route...
    local label=$1; shift
    on_tool_cpu /tmp/bin/ZentrelMidiLatency "$PERF_ROUNDS" "$@" > "$PERF/latency-$label.txt" 2>&1
    echo $? > "$PERF/latency-$label.status"
    placement_of "$PERF/placement-$label.txt"
    note "perf: latency $label: $(cat "$PERF/latency-$label.txt")"
}

# Idle, then with two busy processes; a burst of the app's can run under the load too.
latency_pair() { # run-name route... ; LOADED_BURST="label notes seed" optional
    local name=$1; shift
    latency "$name-idle" "$@"
    load_on
    latency "$name-busy" "$@"
    [ -n "${LOADED_BURST:-}" ] && burst $LOADED_BURST
    load_off
}

burst() { # label notes seed [--echo] [--ports IN OUT]
    local label=$1 notes=$2 seed=$3; shift 3
    on_tool_cpu /tmp/bin/ZentrelMidiBurst "$notes" "$seed" "$PERF/burst-$label" "$@" > "$PERF/burst-$label.txt" 2>&1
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

# Every thread of the app and of the minimal router that runs: process, name, the CPUs it may
# use, the CPU it last ran on.
placement_of() { # file
    local pid task
    for pid in ${APP:-} ${ROUTER:-}; do
        kill -0 "$pid" 2>/dev/null || continue
        for task in /proc/"$pid"/task/*; do
            printf '%s\t%s\t%s\t%s\n' "$([ "$pid" = "${APP:-}" ] && echo app || echo router)" "$(cat "$task/comm")" \
                "$(awk '/^Cpus_allowed_list/ { print $2 }' "$task/status")" "$(sed 's/.*) //' "$task/stat" | awk '{ print $37 }')"
        done
    done > "$1" 2>/dev/null
}

# Like guest.sh's start_app, with a command put before the app (setpriv, prlimit).
start_app_as() { # phase settings-file owner prefix...
    local phase=$1 settings=$2 owner=$3 home=/tmp/home-$1; shift 3
    rm -rf "$home"; mkdir -p "$home/.config"
    cp "settings/$settings" "$home/.config/Zentrel.settings"
    chown -R "$owner" "$home"
    # A trace build (-DZENTREL_NOTE_PATH_TRACE=ON) writes its stamps there at exit; others ignore it.
    env -u DISPLAY HOME="$home" ZENTREL_NOTE_PATH_TRACE_FILE="$PERF/trace-$phase.txt" "$@" /tmp/bin/Zentrel \
        > "$OUT/$phase-app.log" 2>&1 &
    APP=$!
    note "$phase: app started (pid $APP) with $settings: $*"
}

perf_app_bound() { poll 60 input_bound && poll 20 output_bound; }

start_router() {
    # taskset itself, not a function: $! must be the router (taskset becomes it).
    taskset -c "$PERF_ROUTER_CPU" /tmp/bin/ZentrelMinimalRouter "VirMIDI $CARD-2" "VirMIDI $CARD-3" > "$PERF/router.log" 2>&1 &
    ROUTER=$!
    router_ready() { kill -0 "$ROUTER" 2>/dev/null || return 2; grep -q '^ready' "$PERF/router.log"; }
    poll 20 router_ready || note "perf: the minimal router did not start: $(cat "$PERF/router.log")"
}

APP_ROUTE=0:1:controller:app

#==============================================================================
# The app as root: real-time scheduling is allowed (CAP_SYS_NICE).
start_app_as perf bound.settings root taskset -c "$PERF_ROUTER_CPU"
if perf_app_bound; then
    threads_of "$APP" "$PERF/threads-perf.txt"

    note "perf: beside the sequencer alone (aconnect VirMIDI $CARD-2 -> VirMIDI $CARD-3)"
    aconnect "$PERF_V2:0" "$PERF_V3:0"
    latency_pair with-seq "$APP_ROUTE" 2:3:echo:seq
    burst seq-2000 2000 1 --echo --ports 2 3
    burst seq-10000 10000 7 --echo --ports 2 3
    aconnect -d "$PERF_V2:0" "$PERF_V3:0"

    note "perf: beside the minimal libasound router (VirMIDI $CARD-2 -> VirMIDI $CARD-3)"
    start_router
    LOADED_BURST="app-busy-2000 2000 4" latency_pair with-router "$APP_ROUTE" 2:3:controller:router
    for seed in 1 2 3; do burst router-2000-$seed 2000 $seed --ports 2 3; done
    burst router-10000 10000 7 --ports 2 3
    for seed in 1 2 3; do burst app-2000-$seed 2000 $seed; done
    cp /proc/asound/seq/clients "$PERF/clients-after-2000-bursts.txt"
    burst app-10000 10000 7
    cp /proc/asound/seq/clients "$PERF/clients-after-bursts.txt"   # pool sizes and peaks
else
    note "perf: the app did not subscribe to both devices"
fi
stop_app perf

#==============================================================================
if command -v setpriv > /dev/null; then
    # Real-time scheduling refused: root without CAP_SYS_NICE, rtprio limit 0.
    [ -n "${ROUTER:-}" ] || start_router
    start_app_as perf-normal bound.settings root taskset -c "$PERF_ROUTER_CPU" prlimit --rtprio=0 setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice
    if perf_app_bound; then
        threads_of "$APP" "$PERF/threads-perf-normal.txt"
        latency_pair normal-with-router 0:1:controller:app-normal 2:3:controller:router
    else
        note "perf-normal: the app did not subscribe to both devices"
    fi
    stop_app perf-normal

    # An ordinary user whose rtprio limit is 5 (what an "audio" group grants, lower here than
    # the app's wish of 10): the input thread runs real-time at the limit.
    PERF_SEQ_MODE=$(stat -c %a /dev/snd/seq)
    chmod a+rw /dev/snd/seq
    start_app_as perf-user bound.settings nobody taskset -c "$PERF_ROUTER_CPU" prlimit --rtprio=5 setpriv --reuid=nobody --regid=nogroup --clear-groups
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
[ -n "${ROUTER:-}" ] && { kill "$ROUTER" 2>/dev/null; wait "$ROUTER" 2>/dev/null; }
note "perf: done"
