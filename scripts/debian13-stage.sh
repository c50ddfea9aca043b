#!/usr/bin/env bash
# The Debian 13 stage of the test command: Zentrel built inside a minimal Debian 13 root against
# that release's own packages (its JUCE 8.0.6, GCC and clang), and there
#   1. the unit tests, the end-to-end tests of the real app and the plugins' host tests (ctest)
#   2. the package check (packaging/check-package.sh, with Debian 13's lintian and AppStream)
# then the package it made installed with apt into a fresh minimal Debian 13 root, where the
# installed program starts (--version) and its window, captured from the X server's
# own frame buffer, shows text.
#
# The roots are cached outside the clone, like the VM image, in
# ${ZENTREL_DEBIAN13_CACHE:-${XDG_CACHE_HOME:-~/.cache}/zentrel/debian13}:
#   base/          debootstrap --variant=minbase trixie from the host's Debian archive
#   build-GROUPS-HASH/  a copy of base with the package groups of scripts/install-deps.sh these
#                  checks need (HASH is that script's: a change of the package lists makes a
#                  new root)
#   alsarig/       the VM image of a Debian 13 guest, when the VM checks are asked for
#   ccache/        the compiler cache of the builds in the root
# Each root is made under a temporary name and renamed once complete, so an interrupted run
# leaves no half root. The build folder is build-debian13 in the clone; later runs reuse it.
# Runs as root (debootstrap, chroot). Every command in a root runs in mount namespaces of its
# own (proc, dev, tmp), so nothing stays mounted when it ends, however it ends.
#   scripts/debian13-stage.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."

suite=trixie
jobs=${1:-$(nproc)}
cache=${ZENTREL_DEBIAN13_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentrel/debian13}
source_dir=$PWD
build=build-debian13
# The package groups of scripts/install-deps.sh the checks here need: no fuzzers, and the VM
# only when asked for.
dependency_groups=(build unit app plugins package)
# ZENTREL_DEBIAN13_VM=1 also runs the VM checks (tests/alsa/run_in_vm.py) on this build, in a
# Debian 13 guest; they take minutes more, so they are not part of the default run.
with_vm=${ZENTREL_DEBIAN13_VM:-0}
if [[ $with_vm == 1 ]]; then
    dependency_groups+=(vm)
    rig=${ZENTREL_ALSARIG:-$source_dir/../shared/alsarig/run.sh}
    [[ -f $rig ]] || { echo "The ALSA rig is not there: $rig (set ZENTREL_ALSARIG)" >&2; exit 1; }
    rig=$(cd "$(dirname "$rig")" && pwd)/$(basename "$rig")
fi

# The plugin validators, pre-built (tests/plugins/validators_test.py): $ZENTREL_PLUGIN_TOOLS, or
# shared/tools in a folder above the clone, as that test looks for them (../shared beside a
# clone, ../../shared beside a worktree under wt/).
plugin_tools=${ZENTREL_PLUGIN_TOOLS:-}
if [[ -z $plugin_tools ]]; then
    folder=$source_dir
    while [[ $folder != / ]]; do
        folder=$(dirname "$folder")
        [[ -e $folder/shared/tools/pluginval ]] && { plugin_tools=$folder/shared/tools; break; }
    done
fi
[[ -d $plugin_tools ]] || { echo "the plugin validators are not there: no shared/tools above $source_dir (set ZENTREL_PLUGIN_TOOLS)" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || { echo "the Debian 13 stage needs root (debootstrap, chroot)" >&2; exit 1; }
mkdir -p "$cache"

step_started=$SECONDS
step () # what is done next
{
    printf -- '--- [%4d s] %s\n' $((SECONDS - step_started)) "$*"
}

# The host's Debian archive, as its apt sources name it.
host_mirror ()
{
    local mirror
    mirror=$(sed -n 's/^URIs: *\([^ ]*debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
    [[ -n $mirror ]] || mirror=$(awk '$1 == "deb" && $2 ~ /debian\/?$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
    [[ -n $mirror ]] || { echo "no Debian archive in the host's apt sources" >&2; return 1; }
    echo "$mirror"
}

# Runs a command inside a root, with /proc, /sys, /dev, a private /dev/shm, /run and /tmp, and
# the clone at /zentrel. "--offline" gives it a network namespace of its own (loopback only), so
# that its X servers and JACK servers cannot meet the host's.
in_root () # [--offline] root, command...
{
    local network=()
    if [[ $1 == --offline ]]; then network=(--net); shift; fi
    local root=$1; shift
    mkdir -p "$root/zentrel" "$root/zentrel-ccache" "$cache/ccache" "$root/zentrel-alsarig" "$cache/alsarig" \
             "$root/root/.cache/alsarig"
    unshare --mount --propagation private "${network[@]}" -- bash -euc '
        root=$1 source_dir=$2 ccache=$3 rig_folder=$4 tools=$5 offline=$6; shift 6
        # The root a mount of its own, so that its "/" is a mount point: tools in it that make
        # mount namespaces of their own (the VM rig) can change its propagation.
        mount --bind "$root" "$root"
        if [[ -n $rig_folder ]]; then
            mount --bind "$rig_folder" "$root/zentrel-alsarig"
            mount --bind "$(dirname "$ccache")/alsarig" "$root/root/.cache/alsarig"
        fi
        # A network namespace of its own starts with its loopback down: the OSC tests send to
        # 127.0.0.1.
        if [[ $offline == 1 ]]; then
            ip link set lo up || { echo "cannot bring up the loopback of an offline root (ip from iproute2)" >&2; exit 1; }
        fi
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
        mount -t tmpfs -o mode=755 tmpfs "$root/run"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mount --bind "$source_dir" "$root/zentrel"
        mount --bind "$ccache" "$root/zentrel-ccache"
        mkdir -p "$root/zentrel-tools"
        mount --bind -o ro "$tools" "$root/zentrel-tools"
        cp /etc/resolv.conf "$root/etc/resolv.conf"
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            CCACHE_DIR=/zentrel-ccache ZENTREL_PLUGIN_TOOLS=/zentrel-tools DEBIAN_FRONTEND=noninteractive "$@"
    ' in-root "$root" "$source_dir" "$cache/ccache" "${rig:+$(dirname "$rig")}" "$plugin_tools" "${#network[@]}" "$@"
}

# Makes a root once: under a temporary name, renamed when the maker succeeded.
make_once () # folder, maker function (given the temporary folder)
{
    local folder=$1 maker=$2
    [[ -d $folder ]] && return 0
    rm -rf "$folder.new"
    "$maker" "$folder.new" || { rm -rf "$folder.new"; return 1; }
    mv "$folder.new" "$folder"
}

make_base () # folder
{
    local mirror
    mirror=$(host_mirror) || return 1
    step "debootstrap --variant=minbase $suite from $mirror"
    debootstrap --variant=minbase "$suite" "$1" "$mirror" > "$cache/debootstrap.log" 2>&1 \
        || { tail -n 20 "$cache/debootstrap.log"; return 1; }
    # Packages unpacked in a root never start services.
    printf '#!/bin/sh\nexit 101\n' > "$1/usr/sbin/policy-rc.d" && chmod 755 "$1/usr/sbin/policy-rc.d"
    rm -f "$1"/var/cache/apt/archives/*.deb
}

make_build_root () # folder
{
    step "copying the base root, installing: scripts/install-deps.sh ${dependency_groups[*]}"
    cp -a "$cache/base" "$1" || return 1
    in_root "$1" /zentrel/scripts/install-deps.sh "${dependency_groups[@]}" > "$cache/install-deps.log" 2>&1 \
        || { tail -n 30 "$cache/install-deps.log"; return 1; }
    rm -f "$1"/var/cache/apt/archives/*.deb
}

make_once "$cache/base" make_base

groups_name=$(IFS=-; echo "${dependency_groups[*]}")
build_root=$cache/build-$groups_name-$(sha256sum scripts/install-deps.sh | cut -c1-16)
make_once "$build_root" make_build_root
# Roots of these groups made for an older package list are no longer used.
for old in "$cache/build-$groups_name"-*; do
    [[ -d $old && $old != "$build_root" && $old != *.new ]] && rm -rf "$old"
done

# Starts the installed app on an X server of its own in the root and waits until its window
# shows text in the default face, not only the compiled-in header face: ink inside the "MIDI
# Input:" caption and the "C" mapping button. The X server's frame buffer file lies in the
# clone, where the host reads it; the picture is kept as window.png.
window_shows_text () # root, output folder
{
    local root=$1 out=$2 relative=${2#"$source_dir"/}
    rm -rf "$out/fb" "$out/stop" "$out/window.png" "$out/geometry" && mkdir -p "$out/fb"
    in_root --offline "$root" bash -euc '
        out=/zentrel/$1
        export HOME=/tmp/home; mkdir -p "$HOME"
        Xvfb :7 -screen 0 640x520x24 -fbdir "$out/fb" -nolisten tcp > /tmp/xvfb.log 2>&1 &
        xvfb=$!
        trap "kill -TERM $xvfb 2> /dev/null; wait $xvfb 2> /dev/null || true" EXIT   # the X server goes with this shell
        for _ in $(seq 100); do [[ -S /tmp/.X11-unix/X7 ]] && break; sleep 0.1; done
        DISPLAY=:7 zentrel > "$out/app.log" 2>&1 &
        app=$!
        window=$(DISPLAY=:7 timeout 30 xdotool search --sync --onlyvisible --name "^Zentrel\$" | head -n 1)
        DISPLAY=:7 xdotool getwindowgeometry --shell "$window" > "$out/geometry"
        for _ in $(seq 300); do [[ -e $out/stop ]] && break; sleep 0.1; done
        kill -TERM $app; wait $app || true
    ' window "$relative" &
    local runner=$! shown=false x y
    for _ in $(seq 300); do
        if [[ -s $out/geometry && -s $out/fb/Xvfb_screen0 ]]; then
            x=$(sed -n 's/^X=//p' "$out/geometry"); y=$(sed -n 's/^Y=//p' "$out/geometry")
            # Window coordinates of the two places (title bar included): light pixels in each.
            if convert "xwd:$out/fb/Xvfb_screen0" -crop "502x458+$x+$y" +repage "$out/window.png" 2> /dev/null \
                && (( $(light_pixels "$out/window.png" 80x18+32+143) > 20 && $(light_pixels "$out/window.png" 24x18+51+316) > 8 )); then
                shown=true
                break
            fi
        fi
        sleep 0.1
    done
    touch "$out/stop"
    wait $runner || true
    rm -rf "$out/fb"
    $shown || { echo "no text in the window: see $out/window.png and $out/app.log"; return 1; }
}

light_pixels () # image, region WxH+X+Y: how many pixels there are brighter than 50 %
{
    convert "$1" -crop "$2" +repage -colorspace Gray -threshold 50% -format '%[fx:int(mean*w*h+0.5)]' info:
}

with_vm_lock () # command...: run while holding the machine's VM lock
{
    ( flock 9 && "$@" ) 9> /tmp/zentrel-vm.lock
}

failed=()
check () # name, command...
{
    local name=$1; shift
    if "$@"; then echo "PASS  $name"; else echo "FAIL  $name"; failed+=("$name"); fi
}

# 1. and 2.: one build, then every test of its ctest and the package check.
step "Release build in the Debian 13 root ($build, $jobs jobs)"
in_root "$build_root" bash -euc '
    cd /zentrel
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$1.configure.log" 2>&1 || { cat "$1.configure.log"; exit 1; }
    grep -E "^-- Zentrel: " "$1.configure.log" || true
    cmake --build "$1" --parallel "$2"
' build "$build" "$jobs" || { echo "FAIL  the build in the Debian 13 root"; exit 1; }

step "ctest in the Debian 13 root"
check "unit, end-to-end and plugin host tests on Debian 13" \
    in_root --offline "$build_root" ctest --test-dir "/zentrel/$build" --output-on-failure --timeout 300 --parallel "$jobs"

step "package check in the Debian 13 root"
package_out=$source_dir/$build/debian13-package
rm -rf "$package_out" && mkdir -p "$package_out"
check "package check on Debian 13 (lintian, AppStream, desktop entry, plugins)" \
    in_root "$build_root" bash -euc 'cd /zentrel && packaging/check-package.sh "$1" && cd "$1" && cpack -G DEB -B "$2" > /dev/null' \
        check "$build" "/zentrel/$build/debian13-package"

# On request, the VM checks on this build: a Debian 13 guest (the rig boots the release it runs
# on), its image cached beside the roots. One VM at a time on the machine.
if [[ $with_vm == 1 ]]; then
    step "VM checks of the Debian 13 build (tests/alsa/run_in_vm.py)"
    check "VM checks on Debian 13 (device layer, app, package, real-time kit)" \
        with_vm_lock in_root "$build_root" env ZENTREL_ALSARIG=/zentrel-alsarig/$(basename "$rig") \
            python3 /zentrel/tests/alsa/run_in_vm.py "/zentrel/$build/Zentrel_artefacts/Release/Standalone/Zentrel" \
                "/zentrel/$build/tests/ZentrelAlsaTests" "/zentrel/$build/tests/ZentrelMidiLatency"
fi

# 3. the package in a fresh root: a copy of the base root, nothing installed but the package.
debs=("$package_out"/*.deb)
if [[ -f ${debs[0]} ]]; then
    step "installing $(basename "${debs[0]}") into a fresh Debian 13 root"
    install_root=$cache/install-run
    rm -rf "$install_root" && cp -a "$cache/base" "$install_root"
    trap 'rm -rf "$install_root"' EXIT
    cp "${debs[0]}" "$install_root/root/"
    check "the package installs with apt into a minimal Debian 13 root" \
        in_root "$install_root" bash -euc 'apt-get update -qq && apt-get install -y -qq --no-install-recommends /root/*.deb > /root/install.log 2>&1 || { cat /root/install.log; exit 1; }'
    # The window's text needs fontconfig's configuration: the package must bring it itself,
    # before any tool below could.
    check "the package brought fontconfig-config" \
        in_root "$install_root" bash -c '[[ $(dpkg-query -W -f "\${Status}" fontconfig-config 2> /dev/null) == "install ok installed" ]]'
    check "zentrel --version" in_root --offline "$install_root" bash -euc '[[ $(zentrel --version) == "Zentrel "* ]]'
    # For the picture: Xvfb, whose frame buffer file is the screen, and xdotool to find the
    # window (no capture tool: those would bring fontconfig themselves).
    check "Xvfb and xdotool install beside it" \
        in_root "$install_root" bash -euc 'apt-get install -y -qq --no-install-recommends xvfb xauth xdotool > /root/x.log 2>&1 || { cat /root/x.log; exit 1; }'
    check "the installed app's window shows its text (picture: $build/debian13-package/window.png)" \
        window_shows_text "$install_root" "$package_out"
fi

[[ ${#failed[@]} -eq 0 ]] || { echo "Debian 13 checks failed: ${failed[*]}"; exit 1; }
