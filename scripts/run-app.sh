#!/usr/bin/env bash
# Builds Zentrel (Release: the app and its LV2 and VST3 plugins, all that `cd build && cpack` or
# `cmake --install build` then packages) and starts the app. Extra arguments go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTREL_BUILD_TESTS=OFF > /dev/null
cmake --build build --target Zentrel_Standalone Zentrel_LV2Native Zentrel_LV2UI Zentrel_VST3Native
exec build/Zentrel_artefacts/Release/Standalone/Zentrel "$@"
