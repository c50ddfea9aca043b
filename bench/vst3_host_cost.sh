#!/usr/bin/env bash
# What a VST3 MIDI plugin costs its host: Zentrel's VST3 from a build, in a host process of our
# own over the VST3 SDK's interfaces (bench/Vst3HostCost.cpp). Debian packages no VST3 MIDI
# plugin to measure it against; ZENTREL_VST3_YARDSTICK=BUNDLE puts another VST3 beside it, as the
# yardstick its figures are also given as ratios to (for instance the framework's VST3 from an
# earlier build, as in docs/PERFORMANCE.md).
#
#   bench/vst3_host_cost.sh [BUILD_DIR] [-- HOST_OPTIONS...]
#
# BUILD_DIR is a build configured with -DZENTREL_BUILD_BENCHMARKS=ON (default build-tests); the
# host and the bundle are built first. HOST_OPTIONS go to the host (--blocks=N --rounds=N
# --idle-seconds=S). The host runs pinned to one core (ZENTREL_BENCH_CPU, default the last core
# this shell may use), with DISPLAY unset, in network and mount namespaces of its own: no network,
# an empty /tmp/.X11-unix, and no display ":0" but the host's decoy that counts connections.
set -euo pipefail

build=${1:-build-tests}
shift || true
[[ ${1:-} == -- ]] && shift
[[ -f $build/CMakeCache.txt ]] || { echo "usage: $0 [BUILD_DIR] [-- HOST_OPTIONS...]; $build is not a build folder" >&2; exit 2; }

cmake --build "$build" --target ZentrelVst3HostCost > /dev/null
host=$(find "$build" -type f -name ZentrelVst3HostCost -perm -u+x | head -n 1)
ours=$(find "$build" -type d -name Zentrel.vst3 -path "*/VST3/*" | head -n 1)
[[ -x $host && -d $ours ]] || { echo "no host or no VST3 bundle in $build" >&2; exit 1; }
yardstick=${ZENTREL_VST3_YARDSTICK:-}
[[ -z $yardstick || -d $yardstick ]] || { echo "ZENTREL_VST3_YARDSTICK=$yardstick is not a bundle" >&2; exit 1; }

cpu=${ZENTREL_BENCH_CPU:-$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}

echo "Zentrel: $(cd "$build" && pwd) ($(git -C "$(dirname "$0")" describe --always --dirty 2> /dev/null || echo 'no git'))"
echo "$(uname -r), core $cpu: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"

absolute () { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
bundles=()
[[ -n $yardstick ]] && bundles+=("$(absolute "$yardstick")")
bundles+=("$(absolute "$ours")")
run=(env -u DISPLAY taskset -c "$cpu" "$(absolute "$host")" "$@" "${bundles[@]}")
if unshare -n -m true 2> /dev/null; then
    unshare -n -m sh -c 'mount -t tmpfs tmpfs /tmp/.X11-unix && exec "$@"' sh "${run[@]}"
else
    echo "(unshare is not allowed here: running in the machine's own network namespace)"
    "${run[@]}"
fi
