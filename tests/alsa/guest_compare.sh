#!/bin/bash
# Runs inside the VM (see compare_builds_in_vm.py): two builds of the app side by side, "old" and
# "new", each bound to a pair of virtual ports (VirMIDI 0-0 -> 0-1 and 0-2 -> 0-3), the pairs
# swapped every turn; the latency tool alternates its notes between them. As in guest_perf.sh,
# the tool runs on virtual CPU 0 and both apps on CPU 1, so neither app gains or loses by where
# the guest's scheduler happens to put it. Results in out/.
set -u
. "$RIG_LIB"
OUT=$PWD/out; mkdir -p "$OUT"
mkdir -p /tmp/bin && cp bin/* /tmp/bin/ && chmod +x /tmp/bin/*
TURNS=${1:-4}
if [ "$(nproc)" -ge 2 ]; then TOOL_CPU=0 APP_CPU=1; else TOOL_CPU=0 APP_CPU=0; fi

start() { # name binary settings; prints the pid
    local home=/tmp/home-$1
    rm -rf "$home"; mkdir -p "$home/.config"; cp "settings/$3" "$home/.config/Zentrel.settings"
    taskset -c "$APP_CPU" env -u DISPLAY HOME="$home" /tmp/bin/$2 > "$OUT/$1.log" 2>&1 & echo $!
}
# Both apps hold both their ports: four VirMIDI ports with a subscriber each, read and written.
both_bound() { [ "$(grep -c '^    Connect' /proc/asound/seq/clients)" -ge 8 ]; }

for turn in $(seq "$TURNS"); do
    if [ $((turn % 2)) = 1 ]; then
        OLD=$(start old-$turn ZentrelOld p01.settings); NEW=$(start new-$turn ZentrelNew p23.settings)
        ROUTES="0:1:controller:old 2:3:controller:new"
    else
        OLD=$(start old-$turn ZentrelOld p23.settings); NEW=$(start new-$turn ZentrelNew p01.settings)
        ROUTES="2:3:controller:old 0:1:controller:new"
    fi
    end=$((SECONDS + 30))
    until both_bound || [ $SECONDS -ge $end ]; do sleep 0.1; done
    taskset -c "$TOOL_CPU" /tmp/bin/ZentrelMidiLatency 500 $ROUTES > "$OUT/latency-$turn.txt" 2>&1
    echo "turn $turn ($ROUTES):"; cat "$OUT/latency-$turn.txt"
    kill -TERM "$OLD" "$NEW"; wait "$OLD" "$NEW"
done
exit 0
