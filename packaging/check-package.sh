#!/usr/bin/env bash
# Makes the Debian package from a built CMake folder and checks it as Debian's tools do:
#   lintian                 no errors and no warnings (informational tags are shown, not fatal)
#   appstreamcli validate   the AppStream metadata, no errors or warnings
#   desktop-file-validate   the menu entry
# that the packaged binary and the plugin libraries (LV2 and VST3 bundles) are there and stripped,
# and that the Depends bring every library they need (the plugins none of the framework's).
# Prints the package size and the binary's size before and after stripping.
#
#   packaging/check-package.sh BUILD_FOLDER      (the folder must already be built)
set -euo pipefail

[[ $# -eq 1 && -f $1/CMakeCache.txt ]] || { echo "usage: $0 BUILD_FOLDER (a built CMake folder)" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
fail () { echo "FAIL  $*"; failed=1; }
pass () { echo "PASS  $*"; }

(cd "$build" && cpack -G DEB -B "$work" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
packages=("$work"/*.deb)
[[ ${#packages[@]} -eq 1 && -f ${packages[0]} ]] || { echo "cpack made: ${packages[*]}"; exit 1; }
deb=${packages[0]}
dpkg-deb -x "$deb" "$work/root"

built=$(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" | cut -d= -f2)
unstripped=$(find "$build/Zentrel_artefacts" -path "*/Standalone/Zentrel" -type f | head -n1)
packaged=$work/root/usr/bin/zentrel
echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes"
echo "binary ($built build): $(stat -c %s "$unstripped") bytes as built, $(stat -c %s "$packaged") bytes in the package"
if file "$packaged" | grep -q ', stripped'; then pass "the packaged binary is stripped"; else fail "the packaged binary is not stripped: $(file -b "$packaged")"; fi

for plugin in usr/lib/lv2/Zentrel.lv2/libZentrel.so usr/lib/lv2/Zentrel.lv2/libZentrelUI.so \
              usr/lib/vst3/Zentrel.vst3/Contents/x86_64-linux/Zentrel.so usr/lib/vst3/Zentrel.vst3/Contents/x86_64-linux/ZentrelPanel.so; do
    if [[ ! -f $work/root/$plugin ]]; then
        fail "the package lacks /$plugin (build the LV2 and VST3 targets first)"
    elif file "$work/root/$plugin" | grep -q ', stripped'; then
        pass "/$plugin is in the package, stripped"
    else
        fail "/$plugin is not stripped: $(file -b "$work/root/$plugin")"
    fi
done
for turtle in manifest.ttl dsp.ttl presets.ttl ui.ttl; do
    [[ -f $work/root/usr/lib/lv2/Zentrel.lv2/$turtle ]] || fail "the package lacks /usr/lib/lv2/Zentrel.lv2/$turtle"
done

# What each packaged program and plugin needs at load time comes from packages the Depends name
# (dpkg-shlibdeps writes them from the built files); the plugins, ours on the LV2 C API and the VST3
# SDK's interfaces, need no library of the framework's (no X, no ALSA, no FreeType): only their
# windows, binaries of their own, do.
depends=" $(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | tr '\n' ' ') "
for object in usr/bin/zentrel usr/lib/lv2/Zentrel.lv2/libZentrel.so usr/lib/lv2/Zentrel.lv2/libZentrelUI.so \
              usr/lib/vst3/Zentrel.vst3/Contents/x86_64-linux/Zentrel.so usr/lib/vst3/Zentrel.vst3/Contents/x86_64-linux/ZentrelPanel.so; do
    [[ -f $work/root/$object ]] || continue
    needed=$(readelf -d "$work/root/$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    unmet=()
    for library in $needed; do
        path=$(ldconfig -p | awk -v name="$library" '$1 == name && /x86-64/ && ! found { print $NF; found = 1 }')
        package=$( { [[ -n $path ]] && { dpkg -S "$path" || dpkg -S "/usr$path" || dpkg -S "$(realpath "$path")"; }; } 2> /dev/null | head -n1 | cut -d: -f1) || true
        [[ -n $package && $depends == *" $package "* ]] || unmet+=("$library${package:+ ($package)}")
    done
    if [[ ${#unmet[@]} -eq 0 ]]; then pass "/$object: the Depends bring every library it needs ($(echo $needed))"; else fail "/$object needs ${unmet[*]}, which the Depends do not bring"; fi
done
for plugin in "LV2 plugin:usr/lib/lv2/Zentrel.lv2/libZentrel.so" "VST3 plugin:usr/lib/vst3/Zentrel.vst3/Contents/x86_64-linux/Zentrel.so"; do
    name=${plugin%%:*} object=${plugin#*:}
    needed=$(readelf -d "$work/root/$object" 2> /dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    if [[ -z $needed || $needed =~ libX|libasound|libfreetype|libGL|libcurl ]]; then
        fail "the $name links libraries of the framework: $needed"
    else
        pass "the $name links no framework library ($needed)"
    fi
done

lintian_options=(--fail-on error,warning --display-info --tag-display-limit 0)
[[ $(id -u) -ne 0 ]] || lintian_options+=(--allow-root)
echo "--- lintian ${lintian_options[*]}"
if lintian "${lintian_options[@]}" "$deb"; then pass "lintian: no errors or warnings"; else fail "lintian"; fi

metainfo=("$work"/root/usr/share/metainfo/*.metainfo.xml)
echo "--- appstreamcli validate --no-net ${metainfo[*]#"$work/root"}"
if [[ -f ${metainfo[0]} ]] && appstreamcli validate --no-net "${metainfo[@]}"; then
    pass "appstream: the metadata validates"
else
    fail "appstream"
fi

desktop=$work/root/usr/share/applications/zentrel.desktop
if desktop-file-validate "$desktop"; then pass "desktop-file-validate: the menu entry is valid"; else fail "desktop-file-validate"; fi

exit $failed
