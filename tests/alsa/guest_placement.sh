#!/bin/bash
# Runs inside the VM (see placement_in_vm.py): the app on VirMIDI 0-0 -> 0-1 beside the minimal
# router on 0-2 -> 0-3, the latency tool alternating its notes between them, with each process
# put on a virtual CPU of its own choosing (taskset) or left where the guest's scheduler puts it.
# Before and after each latency run every thread of both routers is read from /proc: its CPU,
# migrations, switches, run time, read and write system calls, minor faults (and wake-ups, local
# and remote, where the kernel keeps schedstats). Everything goes to out/; the host prints it.
# Nothing is judged.
set -u
. "$RIG_LIB"
OUT=$PWD/out; mkdir -p "$OUT"
mkdir -p /tmp/bin && cp bin/* /tmp/bin/ && chmod +x /tmp/bin/*
CARD=$RIG_VIRMIDI_CARD
ROUNDS=${1:-4}                 # turns of every placement
LATENCY_ROUNDS=${2:-500}       # note-on/off pairs per route and latency run
PLACEMENTS=${3:-"free:0,1:0,1:0,1 apart:0:1:1 app-with-tool:0:0:1 router-with-tool:0:1:0 together:0:0:0"}

# Wake-ups (local, remote) are counted only with the scheduler's statistics on.
echo 1 2>/dev/null > /proc/sys/kernel/sched_schedstats || echo "no schedstats" > "$OUT/schedstats-missing"
# The virtual CPUs: how many, their model, whether they have process-context identifiers (without,
# a switch between address spaces flushes the TLB), the clock source.
{ nproc; grep -m1 'model name' /proc/cpuinfo; grep -m1 '^flags' /proc/cpuinfo | tr ' ' '\n' | grep -c -x pcid
  cat /sys/devices/system/clocksource/clocksource0/current_clocksource; } > "$OUT/cpus.txt" 2>&1

home=/tmp/home-app; mkdir -p "$home/.config"; cp settings/bound.settings "$home/.config/Zentrel.settings"
env -u DISPLAY HOME="$home" /tmp/bin/Zentrel > "$OUT/app.log" 2>&1 & APP=$!
/tmp/bin/ZentrelMinimalRouter "VirMIDI $CARD-2" "VirMIDI $CARD-3" > "$OUT/router.log" 2>&1 & ROUTER=$!
bound() { [ "$(grep -c '^    Connect' /proc/asound/seq/clients)" -ge 8 ]; }
end=$((SECONDS + 60)); until bound || [ $SECONDS -ge $end ]; do sleep 0.1; done
grep -q '^ready' "$OUT/router.log" || sleep 2

# One line per thread: process, tid, name, then "key=value" of its sched file.
snapshot() { # file
    local pid task
    for pid in "$APP" "$ROUTER"; do
        for task in /proc/"$pid"/task/*; do
            printf '%s\t%s\t%s\t' "$([ "$pid" = "$APP" ] && echo app || echo router)" "${task##*/}" "$(cat "$task/comm")"
            # stat fields 10 (minor faults), 14 and 15 (user and system time, ticks), 39 (CPU)
            sed 's/.*) //' "$task/stat" | awk '{ printf "minflt=%s\tutime=%s\tstime=%s\tpsr=%s", $8, $12, $13, $37 }'
            awk '/^sysc[rw]:/ { sub(/:/, ""); printf "\t%s=%s", $1, $2 }' "$task/io"
            awk -F: '/(nr_migrations|switches|nr_wakeups|sum_exec_runtime|wait_sum|wait_count)/ {
                     gsub(/ /, "", $1); gsub(/ /, "", $2); printf "\t%s=%s", $1, $2 }' "$task/sched"
            printf '\n'
        done
    done > "$1"
}

# The placements are NAME:TOOL:APP:ROUTER, each a CPU list for taskset ("0,1" = left to the scheduler).
n=0
for round in $(seq "$ROUNDS"); do
    for placement in $PLACEMENTS; do
        IFS=: read -r name tool app router <<< "$placement"
        n=$((n + 1))
        taskset -a -p -c "$app" "$APP" > /dev/null
        taskset -a -p -c "$router" "$ROUTER" > /dev/null
        sleep 0.2
        label=$(printf '%02d-%s' "$n" "$name")
        snapshot "$OUT/before-$label.txt"
        taskset -c "$tool" /tmp/bin/ZentrelMidiLatency "$LATENCY_ROUNDS" 0:1:controller:app 2:3:controller:router \
            > "$OUT/latency-$label.txt" 2>&1
        snapshot "$OUT/after-$label.txt"
        echo "run $label"
    done
done
kill -TERM "$APP" "$ROUTER"; wait "$APP" "$ROUTER"
exit 0
