#!/usr/bin/env bash
# Builds the Zentrel app (Release) and starts it. Extra arguments go to the app.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENTREL_BUILD_TESTS=OFF > /dev/null
cmake --build build --target Zentrel_Standalone
exec build/Zentrel_artefacts/Release/Standalone/Zentrel "$@"
