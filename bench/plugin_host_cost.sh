#!/usr/bin/env bash
# What an LV2 MIDI plugin costs its host: Zentrel's LV2 bundle from a build, side by side in one
# lilv host process (bench/PluginHostCost.cpp) with x42's pass-through MIDI filter (the
# yardstick, Debian's x42-plugins) and the LV2 example eg-fifths (lv2-examples).
#
#   bench/plugin_host_cost.sh [BUILD_DIR] [-- HOST_OPTIONS...]
#
# BUILD_DIR is a build configured with -DZENTREL_BUILD_BENCHMARKS=ON (default build-tests); the
# host and the bundle (LV2/Zentrel.lv2, the LV2 plugin of our own) are built first; neither needs
# the framework, so even a new build folder builds them in seconds. HOST_OPTIONS go to the host
# (--blocks=N --rounds=N --idle-seconds=S). The host runs pinned to one core (ZENTREL_BENCH_CPU,
# default the last core this shell may use), with DISPLAY unset, in network and mount namespaces
# of its own: no network, an empty /tmp/.X11-unix, and no display ":0" but the host's decoy that
# counts connections.
set -euo pipefail

build=${1:-build-tests}
shift || true
[[ ${1:-} == -- ]] && shift
[[ -f $build/CMakeCache.txt ]] || { echo "usage: $0 [BUILD_DIR] [-- HOST_OPTIONS...]; $build is not a build folder" >&2; exit 2; }

cmake --build "$build" --target ZentrelPluginHostCost Zentrel_LV2Native > /dev/null
host=$(find "$build" -type f -name ZentrelPluginHostCost -perm -u+x | head -n 1)
bundle=$(find "$build" -type d -name Zentrel.lv2 -path "*/LV2/*" | head -n 1)
[[ -x $host && -f $bundle/manifest.ttl ]] || { echo "no host or no LV2 bundle in $build" >&2; exit 1; }

x42=http://gareus.org/oss/lv2/midifilter#passthru
fifths=http://lv2plug.in/plugins/eg-fifths
zentrel=urn:brivane:zentrel

cpu=${ZENTREL_BENCH_CPU:-$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
export LV2_PATH="$(cd "$(dirname "$bundle")" && pwd):/usr/lib/lv2"

echo "Zentrel: $(cd "$bundle" && pwd) ($(git -C "$(dirname "$0")" describe --always --dirty 2> /dev/null || echo 'no git'))"
echo "x42-plugins $(dpkg-query -W -f='${Version}' x42-plugins), lv2-examples $(dpkg-query -W -f='${Version}' lv2-examples), lilv $(dpkg-query -W -f='${Version}' liblilv-0-0), $(uname -r), core $cpu: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"

run=(env -u DISPLAY taskset -c "$cpu" "$(cd "$(dirname "$host")" && pwd)/$(basename "$host")" "$@" "$x42" "$fifths" "$zentrel")
if unshare -n -m true 2> /dev/null; then
    unshare -n -m sh -c 'mount -t tmpfs tmpfs /tmp/.X11-unix && exec "$@"' sh "${run[@]}"
else
    echo "(unshare is not allowed here: running in the machine's own network namespace)"
    "${run[@]}"
fi
