#!/usr/bin/env bash
# Installs the Debian packages Zentrel needs, only those that are missing.
#   scripts/install-deps.sh build   what building and running the app needs
#   scripts/install-deps.sh test    that, plus what the tests need
set -euo pipefail

build_packages=(juce-modules-source cmake g++ ninja-build pkg-config ccache fonts-dejavu-core libasound2-dev libdbus-1-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev python3 xvfb xdotool x11-utils imagemagick
               dbus-daemon                             # a bus of the real-time kit tests' own
               clang libclang-rt-14-dev desktop-file-utils dpkg-dev file
               systemd man-db                          # the user unit and the man page
               qemu-system-x86 debootstrap e2fsprogs    # the VM with a real ALSA sequencer
               lintian appstream gzip                   # checks of the Debian package
               liblilv-dev lilv-utils sordi lv2-dev lv2-examples jalv jackd2    # the LV2 plugin in hosts, its Turtle
               ardour x42-plugins)                      # a DAW for both plugins; the yardstick of the host cost benchmark

case "${1:-build}" in
    build) wanted=("${build_packages[@]}") ;;
    test)  wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
    *)     echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
