#!/bin/bash
# Runs inside the VM (see run_in_vm.py), in the shared folder that holds bin/ and settings/.
# Writes everything the host checks into out/; the host decides what passed. Every wait polls
# with a bound: emulation speed varies too much for fixed sleeps.
set -u
. "$RIG_LIB"

OUT=$PWD/out
mkdir -p "$OUT"
CARD=$RIG_VIRMIDI_CARD

# Binaries run from tmpfs: loading them page by page over 9p is slow.
mkdir -p /tmp/bin && cp bin/* /tmp/bin/ && chmod +x /tmp/bin/*

up() { cut -d' ' -f1 /proc/uptime; }
note() { echo "[$(up)] $*"; }

# Prints "Connecting To" / "Connected From" of the sequencer port with that name, one per line.
links_of() {
    awk -v name="$1" '
        /^  Port / { mine = index($0, "\"" name "\"") > 0; next }
        /^Client / { mine = 0 }
        mine && /^    Connect/ { sub(/^ +/, ""); print }' /proc/asound/seq/clients
}

# Polls until the condition command succeeds (0) or gives up (2), for at most $1 seconds. The
# bound is time, not a count of tries: under emulation each try can take long.
poll() {
    local end=$((SECONDS + $1)) status; shift
    while [ $SECONDS -lt $end ]; do
        "$@"; status=$?
        [ $status -eq 0 ] && return 0
        [ $status -eq 2 ] && return 1
        sleep 0.1
    done
    return 1
}

app_alive()    { kill -0 "$APP" 2>/dev/null; }
input_bound()  { app_alive || return 2; links_of "VirMIDI $CARD-0" | grep -q '^Connecting To'; }
output_bound() { app_alive || return 2; links_of "VirMIDI $CARD-1" | grep -q '^Connected From'; }
app_ended()    { ! app_alive; }
# The raw stream ends with these data bytes (the sequencer writes in running status, so the
# last controller may come without its status byte).
raw_ends_with() { od -An -tx1 -v "$1" 2>/dev/null | tr -s ' \n' '  ' | tr a-f A-F | grep -q "$2 *\$"; }

# Starts the app with a settings file, headless, in a fresh HOME; sets APP to its pid.
start_app() { # phase settings-file
    local home=/tmp/home-$1
    rm -rf "$home"; mkdir -p "$home/.config"
    cp "settings/$2" "$home/.config/Zentrel.settings"
    env -u DISPLAY HOME="$home" /tmp/bin/Zentrel > "$OUT/$1-app.log" 2>&1 &
    APP=$!
    note "$1: app started (pid $APP) with $2"
}

# SIGTERM, then wait (bounded) for the exit; stores the exit status and the settings file.
stop_app() { # phase
    local home=/tmp/home-$1
    kill -TERM "$APP"
    if poll 20 app_ended; then
        wait "$APP"; echo $? > "$OUT/$1-exit-status"
    else
        echo "still running 20 s after SIGTERM" > "$OUT/$1-exit-status"; kill -KILL "$APP"
    fi
    note "$1: app exit status $(cat "$OUT/$1-exit-status")"
    cp "$home/.config/Zentrel.settings" "$OUT/$1-after.settings" 2>/dev/null || true
}

# "perf-only" (run_in_vm.py --perf-only): the performance phase alone, for measuring by hand.
if [ "${1:-}" = perf-only ]; then
    . ./guest_perf.sh
    note "guest done"
    exit 0
fi

#==============================================================================
note "device layer: ZentrelAlsaTests"
/tmp/bin/ZentrelAlsaTests --gtest_output="xml:$OUT/device-layer.xml" 2>&1 | tee "$OUT/device-layer.log"
echo "${PIPESTATUS[0]}" > "$OUT/device-layer-status"

#==============================================================================
# Phase "bound": input VirMIDI 0-0 channel 7, output VirMIDI 0-1 channel 8, base controller 20.
start_app bound bound.settings
if poll 60 input_bound && poll 20 output_bound; then
    note "bound: both devices subscribed"
    cp /proc/asound/seq/clients "$OUT/bound-clients.txt"

    # The reader must hold the raw device before anything is sent: the virtual device drops
    # what arrives while nobody reads it.
    amidi -p "hw:$CARD,1" -r "$OUT/bound-received.raw" & READER=$!
    wait_open "$READER" "midiC${CARD}D1" || note "bound: reader did not open hw:$CARD,1"
    amidi -p "hw:$CARD,0" -S "$(cat notes.hex)"
    note "bound: notes written"

    # The last note's controller comes last; once it is there, everything before it is too.
    poll 20 raw_ends_with "$OUT/bound-received.raw" "$(cut -d' ' -f2- last-controller.hex)" ||
        note "bound: last controller not seen"
    kill "$READER"; wait "$READER" 2>/dev/null
    note "bound: received $(stat -c %s "$OUT/bound-received.raw") bytes"

    /tmp/bin/ZentrelMidiLatency 200 > "$OUT/latency.txt" 2>&1
    echo $? > "$OUT/latency-status"
    note "$(cat "$OUT/latency.txt")"
else
    note "bound: the app did not subscribe to both devices"
    cp /proc/asound/seq/clients "$OUT/bound-clients.txt"
fi
stop_app bound

#==============================================================================
# Phase "missing": a restart whose stored input names a port that does not exist.
start_app missing missing-input.settings
if poll 60 output_bound; then
    note "missing: output subscribed"
else
    note "missing: the app did not subscribe to its output"
fi
cp /proc/asound/seq/clients "$OUT/missing-clients.txt"
stop_app missing

. ./guest_cli.sh
. ./guest_modes.sh
[ -f guest_package.sh ] && . ./guest_package.sh   # the Debian package (tests/alsa/package_checks.py)

#==============================================================================
# Latency and bursts: the sequencer alone, the minimal router, the app (guest_perf.sh).
[ -f guest_perf.sh ] && . ./guest_perf.sh
[ -f guest_rtkit.sh ] && . ./guest_rtkit.sh   # the real-time kit, after guest_perf.sh whose helpers it uses

#==============================================================================
# Unplugging and replugging the virtual card: last, as it replaces the card's ports.
. ./guest_reconnect.sh

note "guest done"
exit 0
