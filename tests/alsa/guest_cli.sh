# The command line against real ALSA; sourced by guest.sh (uses its helpers, OUT and CARD).
# Everything the host checks (tests/alsa/cli_checks.py) goes into out/cli-*.

#==============================================================================
note "cli: --list-devices"
/tmp/bin/Zentrel --list-devices > "$OUT/cli-list.out" 2> "$OUT/cli-list.err"
echo $? > "$OUT/cli-list-status"
aconnect -i > "$OUT/cli-aconnect-inputs.txt" 2>&1
aconnect -o > "$OUT/cli-aconnect-outputs.txt" 2>&1

# Wall time of 20 runs each, in nanoseconds, one per line.
: > "$OUT/cli-time-list.txt"; : > "$OUT/cli-time-aconnect.txt"
for i in $(seq 20); do
    t0=$(date +%s%N); /tmp/bin/Zentrel --list-devices > /dev/null 2>&1; t1=$(date +%s%N)
    echo $((t1 - t0)) >> "$OUT/cli-time-list.txt"
    t0=$(date +%s%N); aconnect -l > /dev/null 2>&1; t1=$(date +%s%N)
    echo $((t1 - t0)) >> "$OUT/cli-time-aconnect.txt"
done

#==============================================================================
note "cli: device names that are not there, or not one"
cli_home=/tmp/home-cli
rm -rf "$cli_home"; mkdir -p "$cli_home/.config"
env -u DISPLAY HOME="$cli_home" /tmp/bin/Zentrel --input 'No Such "Port" 1' > "$OUT/cli-absent.out" 2> "$OUT/cli-absent.err"
echo $? > "$OUT/cli-absent-status"
env -u DISPLAY HOME="$cli_home" /tmp/bin/Zentrel --headless --output virmidi > "$OUT/cli-several.out" 2> "$OUT/cli-several.err"
echo $? > "$OUT/cli-several-status"
# A name in Latin-1 bytes, as a terminal in that encoding sends it.
env -u DISPLAY HOME="$cli_home" /tmp/bin/Zentrel --input "$(printf 'Clavier \340 queue, c\364t\351 gauche')" \
    > "$OUT/cli-latin1.out" 2> "$OUT/cli-latin1.err"
echo $? > "$OUT/cli-latin1-status"
ls -A "$cli_home/.config" > "$OUT/cli-after-errors.txt"

#==============================================================================
# Options instead of stored settings: input VirMIDI 0-0 channel 3, output VirMIDI 0-1 (channel 8),
# base controller 40, with --monitor.
note "cli: headless with options"
env -u DISPLAY HOME="$cli_home" /tmp/bin/Zentrel --headless --input "VirMIDI $CARD-0" --output "VirMIDI $CARD-1" \
    --input-channel 3 --base-cc 40 --monitor > "$OUT/cli-run.out" 2> "$OUT/cli-run.err" &
APP=$!
if poll 60 input_bound && poll 20 output_bound; then
    amidi -p "hw:$CARD,1" -r "$OUT/cli-received.raw" & READER=$!
    wait_open "$READER" "midiC${CARD}D1" || note "cli: reader did not open hw:$CARD,1"
    amidi -p "hw:$CARD,0" -S "$(cat cli-notes.hex)"
    poll 20 raw_ends_with "$OUT/cli-received.raw" "$(cut -d' ' -f2- cli-last-controller.hex)" ||
        note "cli: last controller not seen"
    kill "$READER"; wait "$READER" 2>/dev/null
    # The settings the options gave are in the file before any quit.
    cp "$cli_home/.config/Zentrel.settings" "$OUT/cli-while-running.settings" 2>/dev/null
else
    note "cli: the app did not subscribe to both devices"
fi
kill -TERM "$APP"
if poll 20 app_ended; then
    wait "$APP"; echo $? > "$OUT/cli-run-status"
else
    echo "still running 20 s after SIGTERM" > "$OUT/cli-run-status"; kill -KILL "$APP"
fi
cp "$cli_home/.config/Zentrel.settings" "$OUT/cli-after.settings" 2>/dev/null
note "cli: done, exit status $(cat "$OUT/cli-run-status")"

#==============================================================================
# The states again every period: C and E held (input channel 3), resend every RESEND_MS; the
# reader's start and end times bound how many periods it saw.
note "cli: --resend-every"
resend_home=/tmp/home-resend
rm -rf "$resend_home"; mkdir -p "$resend_home/.config"
env -u DISPLAY HOME="$resend_home" /tmp/bin/Zentrel --headless --input "VirMIDI $CARD-0" --output "VirMIDI $CARD-1" \
    --input-channel 3 --resend-every "$(cat cli-resend-ms.txt)" > "$OUT/cli-resend.out" 2> "$OUT/cli-resend.err" &
APP=$!
resend_bytes() { [ "$(stat -c %s "$OUT/cli-resend.raw" 2>/dev/null || echo 0)" -ge "$1" ]; }
if poll 60 input_bound && poll 20 output_bound; then
    amidi -p "hw:$CARD,0" -S "92 3C 64 92 40 64"
    amidi -p "hw:$CARD,1" -r "$OUT/cli-resend.raw" & READER=$!
    wait_open "$READER" "midiC${CARD}D1" || note "cli: resend reader did not open hw:$CARD,1"
    date +%s%N > "$OUT/cli-resend-start-ns"
    # At least eight periods' worth, even in running status (two bytes a controller).
    poll 60 resend_bytes 200 || note "cli: the resends did not come"
    date +%s%N > "$OUT/cli-resend-end-ns"
    kill "$READER"; wait "$READER" 2>/dev/null
else
    note "cli: the resending app did not subscribe to both devices"
fi
kill -TERM "$APP"
if poll 20 app_ended; then wait "$APP"; echo $? > "$OUT/cli-resend-status"; else kill -KILL "$APP"; echo killed > "$OUT/cli-resend-status"; fi
note "cli: resend done, exit status $(cat "$OUT/cli-resend-status")"
