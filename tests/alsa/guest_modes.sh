# Phase "modes", sourced by guest.sh (its helpers and variables): the app, headless, bound to
# "VirMIDI 0-0" (input, channel 7) and "VirMIDI 0-1" (output, channel 8), with held-note counting
# and any input channel switched on by the arguments in modes-args. Notes on channels 1, 2, 3
# and 16 go into hw:0,0; what comes out of hw:0,1 is left for the host (modes_checks.py).

start_app_with_args() { # phase settings-file arguments...
    local phase=$1 settings=$2 home=/tmp/home-$1; shift 2
    rm -rf "$home"; mkdir -p "$home/.config"
    cp "settings/$settings" "$home/.config/Zentrel.settings"
    env -u DISPLAY HOME="$home" /tmp/bin/Zentrel "$@" > "$OUT/$phase-app.log" 2>&1 &
    APP=$!
    note "$phase: app started (pid $APP) with $settings and arguments: $*"
}

# shellcheck disable=SC2046 # the arguments are words, one per option
start_app_with_args modes modes.settings $(cat modes-args)
if poll 60 input_bound && poll 20 output_bound; then
    note "modes: both devices subscribed"
    amidi -p "hw:$CARD,1" -r "$OUT/modes-received.raw" & READER=$!
    wait_open "$READER" "midiC${CARD}D1" || note "modes: reader did not open hw:$CARD,1"
    amidi -p "hw:$CARD,0" -S "$(cat modes-notes.hex)"
    note "modes: notes written"
    poll 20 raw_ends_with "$OUT/modes-received.raw" "$(cat modes-last.hex)" || note "modes: last controller not seen"
    kill "$READER"; wait "$READER" 2>/dev/null
    note "modes: received $(stat -c %s "$OUT/modes-received.raw") bytes"
else
    note "modes: the app did not subscribe to both devices"
fi
stop_app modes
