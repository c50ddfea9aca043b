# Sourced by guest.sh (uses its helpers: note, poll, links_of, start_app, stop_app, ...).
# Devices unplugged and plugged in again for real: the virtual MIDI card's platform driver is
# unbound and bound again through sysfs, so the card and its ports go away and come back with
# the same names, as a USB card does. A user-space client (aseqdump) that ends and starts again
# plays an output that goes and returns while its receiver keeps listening. Everything the host
# checks goes to $OUT/rc-*; see reconnect_checks.py.

VIRMIDI_DRIVER=/sys/bus/platform/drivers/snd_virmidi
VIRMIDI_DEVICE=$(basename "$(ls -d "$VIRMIDI_DRIVER"/snd_virmidi* 2>/dev/null | head -1)")
note "reconnect: virtual MIDI card device '$VIRMIDI_DEVICE' in $VIRMIDI_DRIVER"

card_present()  { grep -q "\"VirMIDI $CARD-0\"" /proc/asound/seq/clients; }
card_gone()     { ! card_present; }
through_bound() { app_alive || return 2; links_of "Midi Through Port-0" | grep -q '^Connected From'; }
dump_bound()    { app_alive || return 2; links_of "aseqdump" | grep -q '^Connected From'; }
watching()      { app_alive || return 2; grep -q '"Zentrel device watcher"' /proc/asound/seq/clients; }
both_bound()    { input_bound && output_bound; }
# At least $2 controllers in aseqdump's text $1.
controls_at_least() { [ "$(grep -c 'Control change' "$1" 2>/dev/null)" -ge "$2" ]; }

unplug_card() { # phase
    echo "$VIRMIDI_DEVICE" > "$VIRMIDI_DRIVER/unbind"
    poll 20 card_gone || note "$1: the card's ports did not go"
    note "$1: card unplugged"
}

# Binds the card again; records when its ports were back and when the app had bound what the
# condition asks for. Both waits poll without pausing, so that the times are close to the events.
replug_card() { # phase condition
    local back bound end=$((SECONDS + 30))
    echo "$VIRMIDI_DEVICE" > "$VIRMIDI_DRIVER/bind"
    until card_present || [ $SECONDS -ge $end ]; do :; done
    back=$(up)
    until "$2" || [ $SECONDS -ge $end ]; do :; done
    bound=$(up)
    if "$2"; then
        # How long one look at the condition takes here: the times above are that coarse.
        local probe; probe=$(up); "$2"; probe="$probe $(up)"
        echo "$back $bound $probe" > "$OUT/$1-replug-times"
        note "$1: bound again $(awk '{printf "%.2f", $2 - $1}' "$OUT/$1-replug-times") s after the card's ports were back"
    else
        note "$1: not bound again within 30 s"
    fi
}

# CPU ticks (user + system) the app used over 20 s of doing nothing.
measure_idle() { # phase
    local before after
    before=$(awk '{print $14 + $15}' "/proc/$APP/stat")
    sleep 20
    after=$(awk '{print $14 + $15}' "/proc/$APP/stat")
    echo "$((after - before)) $(getconf CLK_TCK) 20" > "$OUT/$1-idle"
    note "$1: $((after - before)) CPU ticks in 20 s idle"
}

# Reads hw:CARD,1 raw while notes go into hw:CARD,0, until the controller $3 ends the stream.
play_and_record() { # phase notes last-controller
    amidi -p "hw:$CARD,1" -r "$OUT/$1-received.raw" & READER=$!
    wait_open "$READER" "midiC${CARD}D1" || note "$1: reader did not open hw:$CARD,1"
    amidi -p "hw:$CARD,0" -S "$2"
    poll 20 raw_ends_with "$OUT/$1-received.raw" "$3" || note "$1: last controller not seen"
    kill "$READER"; wait "$READER" 2>/dev/null
}

#==============================================================================
# Reconnect on; input on the card, output "Midi Through Port-0", which stays: C and E held
# when the card goes must be released at the output; notes after the card is back are heard.
start_app rc-through reconnect-through.settings
aseqdump -p "Midi Through:0" > "$OUT/rc-through-dump.txt" 2>&1 & DUMP=$!
if poll 60 input_bound && poll 20 through_bound; then
    amidi -p "hw:$CARD,0" -S '96 3C 64 96 40 64'
    poll 20 controls_at_least "$OUT/rc-through-dump.txt" 2 || note "rc-through: held notes not seen"
    unplug_card rc-through
    poll 20 controls_at_least "$OUT/rc-through-dump.txt" 4 || note "rc-through: no release seen"
    cp /proc/asound/seq/clients "$OUT/rc-through-unplugged-clients.txt"
    replug_card rc-through input_bound
    amidi -p "hw:$CARD,0" -S '96 3E 64 86 3E 00'
    poll 20 controls_at_least "$OUT/rc-through-dump.txt" 6 || note "rc-through: notes after the replug not seen"
else
    note "rc-through: the app did not bind both devices"
fi
kill "$DUMP"; wait "$DUMP" 2>/dev/null
stop_app rc-through

#==============================================================================
# Reconnect on; both devices on the card, unplugged and plugged in while the app runs.
start_app rc-card reconnect-card.settings
if poll 60 both_bound; then
    poll 20 watching || note "rc-card: no device watcher client"
    measure_idle rc-card-on
    play_and_record rc-card-before '96 3C 64' '14 7F'
    unplug_card rc-card
    app_alive && note "rc-card: app alive with the card gone"
    replug_card rc-card both_bound
    cp /proc/asound/seq/clients "$OUT/rc-card-replugged-clients.txt"
    play_and_record rc-card-after '96 3E 64 86 3E 00' '16 00'
else
    note "rc-card: the app did not bind both devices"
fi
stop_app rc-card

#==============================================================================
# Reconnect on; the output is a user-space client that ends and starts again: when it returns,
# its new receiver gets the twelve states of what is held.
aseqdump > "$OUT/rc-dump-first.txt" 2>&1 & DUMP=$!
wait_client aseqdump || note "rc-dump: aseqdump did not start"
start_app rc-dump reconnect-dump.settings
if poll 60 input_bound && poll 20 dump_bound; then
    amidi -p "hw:$CARD,0" -S '96 3C 64 96 40 64'
    poll 20 controls_at_least "$OUT/rc-dump-first.txt" 2 || note "rc-dump: held notes not seen"
    kill "$DUMP"; wait "$DUMP" 2>/dev/null
    amidi -p "hw:$CARD,0" -S '96 3E 64'      # D goes on while the output is away
    aseqdump > "$OUT/rc-dump-second.txt" 2>&1 & DUMP=$!
    poll 30 dump_bound || note "rc-dump: the returned output was not bound"
    poll 20 controls_at_least "$OUT/rc-dump-second.txt" 12 || note "rc-dump: no twelve states"
    amidi -p "hw:$CARD,0" -S '86 3C 00'
    poll 20 controls_at_least "$OUT/rc-dump-second.txt" 13 || note "rc-dump: note after the return not seen"
else
    note "rc-dump: the app did not bind both devices"
fi
kill "$DUMP"; wait "$DUMP" 2>/dev/null
stop_app rc-dump

#==============================================================================
# Reconnect on from the command line; the app starts while the card is absent and is told to
# use its ports, says it waits for them, and binds them when the card comes.
unplug_card rc-absent
rm -rf /tmp/home-rc-absent; mkdir -p /tmp/home-rc-absent/.config
env -u DISPLAY HOME=/tmp/home-rc-absent /tmp/bin/Zentrel --reconnect --input "VirMIDI $CARD-0" --output "VirMIDI $CARD-1" \
    > "$OUT/rc-absent-app.log" 2>&1 &
APP=$!
note "rc-absent: app started (pid $APP) with --reconnect and both devices absent"
poll 60 watching || note "rc-absent: no device watcher client"
cp /proc/asound/seq/clients "$OUT/rc-absent-clients.txt"
replug_card rc-absent both_bound
both_bound && play_and_record rc-absent '96 45 64 86 45 00' '1D 00'
stop_app rc-absent

#==============================================================================
# Reconnect off: the app keeps running through an unplug and replug without binding again,
# and still stores the remembered names.
start_app rc-off bound.settings
if poll 60 both_bound; then
    measure_idle rc-card-off
    echo "$VIRMIDI_DEVICE" > "$VIRMIDI_DRIVER/unbind"
    poll 60 card_gone || note "rc-off: the card's ports did not go"
    note "rc-off: card unplugged"
    echo "$VIRMIDI_DEVICE" > "$VIRMIDI_DRIVER/bind"
    poll 20 card_present || note "rc-off: the card did not come back"
    # Give a reconnecting app ample time to bind; this one must not.
    if poll 5 input_bound; then note "rc-off: input bound again"; fi
    cp /proc/asound/seq/clients "$OUT/rc-off-clients.txt"
else
    note "rc-off: the app did not bind both devices"
fi
stop_app rc-off
card_present || echo "$VIRMIDI_DEVICE" > "$VIRMIDI_DRIVER/bind"
