#!/usr/bin/env bash
# Installs the Debian packages Zentrel needs, only those that are missing. Runs on Debian 12 and
# Debian 13: names that differ between releases are looked up for the running one.
#   scripts/install-deps.sh build   what building and running the app needs
#   scripts/install-deps.sh test    that, plus what the tests need
#   scripts/install-deps.sh GROUP...  only those groups: build unit app plugins package fuzz vm
set -euo pipefail

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive

updated=false
update_once ()
{
    $updated && return 0
    "${as_root[@]}" apt-get update -qq
    updated=true
}

# The package lists are needed for the look-ups below; a fresh root has none yet.
known () # package: whether this release has it
{
    [[ -n $(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p' | grep -v '(none)') ]]
}

first_known () # package...: the first one this release has
{
    local package
    for package in "$@"; do known "$package" && { echo "$package"; return 0; }; done
    echo "none of these packages exists here: $*" >&2
    return 1
}

# clang's sanitizer and fuzzer runtime comes in a package named after clang's major version.
clang_runtime ()
{
    local version
    version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    [[ -n $version ]] || { echo "cannot tell which clang this release has" >&2; return 1; }
    echo "libclang-rt-$version-dev"
}

[[ -n $(ls /var/lib/apt/lists/ 2>/dev/null | grep -E '_Packages(\.[a-z0-9]+)?$') ]] || update_once

group_packages () # group
{
    local looked_up
    case "$1" in
        # What building needs, and making the package from that build (cpack runs dpkg-shlibdeps,
        # which needs dpkg-dev and file). lv2-dev: the LV2 C API of the LV2 plugin of our own.
        build)   echo juce-modules-source cmake g++ ninja-build pkg-config ccache fonts-dejavu-core libasound2-dev libdbus-1-dev \
                      liblo-dev lv2-dev dpkg-dev file ;;             # liblo: OSC output
        unit)    echo libgtest-dev libgmock-dev libbenchmark-dev \
                      liblo-tools python3-liblo ;;                   # OSC receivers: oscdump, scripted checks
        app)     echo python3 xvfb xdotool x11-utils imagemagick \
                      dbus-daemon \
                      desktop-file-utils dpkg-dev file \
                      systemd man-db ;;             # a bus of the real-time kit tests' own; the user unit, the man page
        # The LV2 plugin in hosts and its Turtle; jack_wait is in jackd2 on Debian 12 and in
        # jack-example-tools from Debian 13 on.
        plugins) looked_up=$(first_known jack-example-tools jackd2) || return 1
                 # Ardour, a DAW for both plugins; x42's MIDI filters, the yardstick of the host cost benchmark;
                 # XTest, the LV2 UI test's clicks.
                 echo liblilv-dev lilv-utils sordi lv2-dev lv2-examples jalv jackd2 "$looked_up" ardour x42-plugins libxtst-dev ;;
        package) echo lintian appstream gzip dpkg-dev file desktop-file-utils ;;
        fuzz)    looked_up=$(clang_runtime) || return 1
                 echo clang "$looked_up" ;;
        # The VM with a real ALSA sequencer; debootstrap and ip (the loopback of an offline root)
        # also for the Debian 13 stage's roots.
        vm)      echo qemu-system-x86 debootstrap e2fsprogs iproute2 ;;
        *)       return 1 ;;
    esac
}

groups=()
for argument in "${@:-build}"; do
    case "$argument" in
        test) groups+=(build unit app plugins package fuzz vm) ;;
        build|unit|app|plugins|package|fuzz|vm) groups+=("$argument") ;;
        *) echo "usage: $0 [build|test|GROUP...] (groups: build unit app plugins package fuzz vm)" >&2; exit 2 ;;
    esac
done

wanted=()
for group in "${groups[@]}"; do
    packages=$(group_packages "$group") || exit 1
    read -r -a group_list <<< "$packages"
    wanted+=("${group_list[@]}")
done

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" || " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
update_once
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
