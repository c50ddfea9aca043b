#!/usr/bin/env bash
# Checks a built LV2 bundle as hosts and the LV2 tools see it:
#   sord_validate   its Turtle against the LV2 schemas in /usr/lib/lv2 (Debian's lv2-dev, the
#                   event spec included): no error
#   lv2info         the plugin's class is "MIDI Plugin"
#
#   tests/plugins/check-lv2-bundle.sh BUNDLE_FOLDER PLUGIN_URI
set -euo pipefail

[[ $# -eq 2 && -f $1/manifest.ttl ]] || { echo "usage: $0 BUNDLE_FOLDER (with its manifest.ttl) PLUGIN_URI" >&2; exit 2; }
bundle=$(cd "$1" && pwd)
uri=$2
failed=0

# Only the specifications' own bundles (those of lv2-dev), not every plugin installed beside
# them: other plugins' Turtle is not this bundle's to answer for, and their labels would change
# how lilv names the classes.
mapfile -t spec_bundles < <(dpkg -L lv2-dev 2>/dev/null | grep -E '^/usr/lib/lv2/[^/]+\.lv2$' || true)
[[ -f /usr/lib/lv2/core.lv2/lv2core.ttl && -f /usr/lib/lv2/event.lv2/event.ttl && ${#spec_bundles[@]} -gt 0 ]] \
    || { echo "FAIL  the LV2 schemas are missing from /usr/lib/lv2 (Debian's lv2-dev)"; exit 1; }
schemas=()
for spec in "${spec_bundles[@]}"; do schemas+=("$spec"/*.ttl); done
specs=$(mktemp -d "${TMPDIR:-/tmp}/zentrel-lv2-specs-XXXXXX")
trap 'rm -rf "$specs"' EXIT
ln -s "${spec_bundles[@]}" "$specs/"

status=0
report=$(sord_validate "$bundle"/*.ttl "${schemas[@]}" 2>&1) || status=$?
if [[ $status -eq 0 ]] && grep -q '^Found 0 errors' <<< "$report"; then
    echo "PASS  sord_validate: the bundle's Turtle is valid against ${#schemas[@]} schema files"
else
    echo "$report"
    echo "FAIL  sord_validate"
    failed=1
fi

info=$(LV2_PATH="$(dirname "$bundle"):$specs" lv2info "$uri" 2>&1) || true
if grep -Eq '^[[:space:]]*Class:[[:space:]]+MIDI Plugin$' <<< "$info"; then
    echo "PASS  lv2info: $uri is a MIDI plugin"
else
    echo "$info"
    echo "FAIL  lv2info does not list $uri as a MIDI plugin"
    failed=1
fi

exit $failed
