#!/usr/bin/env bash
# Checks a built LV2 bundle as hosts and the LV2 tools see it:
#   sord_validate   its Turtle against the LV2 schemas of /usr/lib/lv2 (Debian's lv2-dev, the
#                   event extension included: the bundles whose manifest declares them LV2
#                   definitions, and the RDF schemas): no error. Plugin bundles installed there
#                   are left out: their own mistakes are not the bundle's
#   lv2info         the plugin's class is "MIDI Plugin" with the bundle alone on LV2_PATH (a host
#                   whose LV2 installation lacks lv2core's bundle, which defines the class), and a
#                   MIDI class beside the system's bundles too (x42's bundles label the same class
#                   "MIDI", so either label may win there); its author's mail address and homepage
#                   are real addresses, not files of the bundle
#                   and every preset it lists has a name
#   sordi           the plugin's description says more than its name
#
#   tests/plugins/check-lv2-bundle.sh BUNDLE_FOLDER PLUGIN_URI
set -euo pipefail

[[ $# -eq 2 && -f $1/manifest.ttl ]] || { echo "usage: $0 BUNDLE_FOLDER (with its manifest.ttl) PLUGIN_URI" >&2; exit 2; }
bundle=$(cd "$1" && pwd)
uri=$2
failed=0

pass () { echo "PASS  $1"; }
fail () { [[ -n ${2:-} ]] && echo "$2"; echo "FAIL  $1"; failed=1; }

[[ -f /usr/lib/lv2/core.lv2/lv2core.ttl && -f /usr/lib/lv2/event.lv2/event.ttl && -d /usr/lib/lv2/schemas.lv2 ]] \
    || { echo "FAIL  the LV2 schemas are missing from /usr/lib/lv2 (Debian's lv2-dev)"; exit 1; }
schemas=(/usr/lib/lv2/schemas.lv2/*.ttl)
for manifest in /usr/lib/lv2/*.lv2/manifest.ttl; do
    grep -q 'Specification' "$manifest" && schemas+=("$(dirname "$manifest")"/*.ttl)
done

status=0
report=$(sord_validate "$bundle"/*.ttl "${schemas[@]}" 2>&1) || status=$?
if [[ $status -eq 0 ]] && grep -q '^Found 0 errors' <<< "$report"; then
    pass "sord_validate: the bundle's Turtle is valid against ${#schemas[@]} schema files"
else
    fail "sord_validate" "$report"
fi

# A private copy of the bundle, alone in its folder, so that LV2_PATH holds nothing else.
alone=$(mktemp -d)
trap 'rm -rf "$alone"' EXIT
cp -r "$bundle" "$alone/"

info_alone=$(LV2_PATH="$alone" lv2info "$uri" 2>&1) || true
if grep -Eq '^[[:space:]]*Class:[[:space:]]+MIDI Plugin$' <<< "$info_alone"; then
    pass "lv2info, the bundle alone on LV2_PATH: $uri is a MIDI plugin"
else
    fail "lv2info, the bundle alone on LV2_PATH, does not list $uri as a MIDI plugin" "$info_alone"
fi

info=$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri" 2>&1) || true
if grep -Eq '^[[:space:]]*Class:[[:space:]]+MIDI( Plugin)?$' <<< "$info"; then
    pass "lv2info, beside the system's bundles: $uri is a MIDI plugin"
else
    fail "lv2info, beside the system's bundles, does not list $uri as a MIDI plugin" "$info"
fi

for field in 'Author Email:mailto:[^[:space:]/]+@[^[:space:]]+' 'Author Homepage:https?://[^[:space:]]+'; do
    label=${field%%:*}
    pattern=${field#*:}
    if grep -Eq "^[[:space:]]*$label:[[:space:]]+$pattern\$" <<< "$info_alone"; then
        pass "lv2info: the $(tr '[:upper:]' '[:lower:]' <<< "$label") is a real address"
    else
        fail "lv2info: the $(tr '[:upper:]' '[:lower:]' <<< "$label") is missing or not a real address" \
             "$(grep -E "^[[:space:]]*$label:" <<< "$info_alone" || echo "(no $label line)")"
    fi
done

# lv2info lists each preset's label on a line of its own below "Presets:", up to an empty line.
presets=$(sed -n '/^[[:space:]]*Presets:/,/^[[:space:]]*$/p' <<< "$info_alone" | sed '1d;$d')
preset_count=$(grep -c . <<< "$presets" || true)
preset_entries=$(sordi "$bundle/manifest.ttl" 2> /dev/null \
                 | grep -c '<http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/ext/presets#Preset>' || true)
if [[ $preset_count -eq $preset_entries ]] && ! grep -Eq '^[[:space:]]*$' <<< "$presets"; then
    pass "lv2info: each of the $preset_entries presets has a name ($(echo $presets))"
else
    fail "lv2info: $preset_entries presets, $preset_count names listed" "$presets"
fi

name=$(grep -E '^[[:space:]]*Name:' <<< "$info_alone" | head -n 1 | sed -E 's/^[[:space:]]*Name:[[:space:]]+//')
description=$(sordi "$bundle/dsp.ttl" 2> /dev/null \
              | grep -F "<$uri> <http://usefulinc.com/ns/doap#description> " | sed -E 's/^[^"]*"(.*)" *\.$/\1/' || true)
if [[ -n $description && $description != "$name" && ${#description} -ge 40 ]]; then
    pass "dsp.ttl: the description says what the plugin does (${#description} characters)"
else
    fail "dsp.ttl: the description is missing or only the plugin's name: '$description'"
fi

exit $failed
