#!/usr/bin/env bash
# Takes the README's picture of the app: builds it if needed, starts it with fresh settings on a
# virtual X display of its own and writes the window's pixels to docs/zentrel.png.
#   scripts/screenshot.sh [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."

output=${1:-docs/zentrel.png}
app=build/Zentrel_artefacts/Release/Standalone/Zentrel

scripts/install-deps.sh test

if [[ ! -x "$app" ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build build --target Zentrel_Standalone --parallel 2
fi

work=$(mktemp -d)
xvfb_pid=
app_pid=

cleanup ()
{
    [[ -n "$app_pid" ]] && kill "$app_pid" 2> /dev/null || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and reports its number once it accepts connections.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-

for _ in $(seq 50); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# A temporary home: the app starts from its default state, with nothing bound.
mkdir -p "$work/home"
HOME="$work/home" "$app" > "$work/app.log" 2>&1 &
app_pid=$!

window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Zentrel$' 2> /dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    kill -0 "$app_pid" 2> /dev/null || { echo "The app exited:" >&2; cat "$work/app.log" >&2; exit 1; }
    sleep 0.1
done
[[ -n "$window" ]] || { echo "No Zentrel window appeared within 10 s" >&2; exit 1; }

# Let the first status-line ticks and the first paint happen.
sleep 1.5

mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
identify "$output"
