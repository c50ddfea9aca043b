#!/usr/bin/env bash
# Instructions an app executes from its launch to its first paint, counted by callgrind: the app
# runs under valgrind on a private Xvfb with fresh settings, and bench/first_paint_watch (built by
# bench/app_footprint.py into the build folder) reports the window's first damage, at which the
# counters are dumped.
#
#   bench/first_paint_instructions.sh APP [WATCHER]     WATCHER defaults to build-bench/first_paint_watch
#
# Prints "instructions to the first paint: N". Needs valgrind and Xvfb.
set -euo pipefail

app=$1
watcher=${2:-build-bench/first_paint_watch}
[[ -x $app && -x $watcher ]] || { echo "usage: $0 APP [WATCHER]" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup ()
{
    kill "${pids[@]}" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

display=
for number in $(seq 150 199); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] || { display=:$number; break; }
done
[[ -n $display ]] || { echo "no free display number" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x1024x24 > /dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done

"$watcher" "$display" > "$work/watch.txt" 2>&1 & pids+=($!)
for _ in $(seq 50); do grep -q '^ready' "$work/watch.txt" && break; sleep 0.1; done

mkdir -p "$work/home"
HOME=$work/home DISPLAY=$display valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$app" \
    > "$work/app.log" 2>&1 & app_pid=$!; pids+=($app_pid)

for _ in $(seq 1200); do grep -q '^paint' "$work/watch.txt" && break; sleep 0.05; done
grep -q '^paint' "$work/watch.txt" || { echo "the app did not paint within a minute" >&2; exit 1; }
callgrind_control --dump "$app_pid" > /dev/null 2>&1

for _ in $(seq 100); do [[ -s $work/callgrind.out.1 ]] && break; sleep 0.1; done
instructions=$(sed -n 's/^summary: //p' "$work/callgrind.out.1")
[[ -n $instructions ]] || { echo "callgrind wrote no dump" >&2; exit 1; }
echo "instructions to the first paint: $instructions"
