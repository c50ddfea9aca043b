#!/usr/bin/env bash
# Builds Zentrel and runs every test:
#   1. the Release build: unit tests and end-to-end tests of the real app
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#   3. the threaded tests under ThreadSanitizer
#   4. each fuzzer for FUZZ_SECONDS (default 60) under libFuzzer with ASan+UBSan (clang)
#   5. the Release app and the real device layer against a real ALSA sequencer, in a VM
#   6. the Debian package of the Release build: lintian, AppStream metadata, menu entry
# Each build has its own folder (build-tests, build-asan, build-tsan, build-fuzz); rerunning reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

jobs=$(nproc)
failed=()

configure_and_build () # folder, [--target name], extra cmake arguments...
{
    local folder=$1; shift
    local target=()
    if [[ ${1:-} == --target ]]; then target=(--target "$2"); shift 2; fi
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" > "$folder.configure.log" 2>&1 \
        || { cat "$folder.configure.log"; return 1; }
    cmake --build "$folder" --parallel "$jobs" "${target[@]}"
}

stage () # name, command...
{
    local name=$1; shift
    echo "=== $name"
    if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

release_tests ()
{
    configure_and_build build-tests && ctest --test-dir build-tests --output-on-failure --timeout 300 --parallel "$jobs"
}

asan_tests ()
{
    configure_and_build build-asan --target ZentrelTests -DZENTREL_SANITIZER=address \
        && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
           ctest --test-dir build-asan --output-on-failure --timeout 300 --parallel "$jobs" -L unit
}

# Threaded tests are the suites whose names end in "Threads".
tsan_tests ()
{
    configure_and_build build-tsan --target ZentrelTests -DZENTREL_SANITIZER=thread \
        && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
           timeout 900 build-tsan/tests/ZentrelTests --gtest_filter='*Threads.*'
}

# A fuzzer stops at the first crash, sanitizer report or broken property and leaves the input
# in build-fuzz/artifacts/; inputs that reach new code are kept in build-fuzz/corpus/ for the
# next run. Longer runs: see docs/PERFORMANCE.md.
fuzz_tests ()
{
    local seconds=${FUZZ_SECONDS:-60}
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZENTREL_SANITIZER=fuzzer -DZENTREL_BUILD_TESTS=OFF > build-fuzz.configure.log 2>&1 \
        || { cat build-fuzz.configure.log; return 1; }
    cmake --build build-fuzz --parallel "$jobs" --target ZentrelFuzzState ZentrelFuzzNotes || return 1
    mkdir -p build-fuzz/corpus/state build-fuzz/corpus/notes build-fuzz/artifacts

    local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build-fuzz/fuzz/ZentrelFuzzState "${options[@]}" -dict=fuzz/state.dict \
            -artifact_prefix=build-fuzz/artifacts/state- build-fuzz/corpus/state fuzz/corpus/state \
        && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build-fuzz/fuzz/ZentrelFuzzNotes "${options[@]}" \
            -artifact_prefix=build-fuzz/artifacts/notes- build-fuzz/corpus/notes
}

# Boots a VM with the ALSA sequencer and virtual MIDI ports (tests/alsa/run_in_vm.py); the first
# run also builds the VM image, later runs reuse it. Uses the Release build of stage 1.
alsa_vm_tests ()
{
    configure_and_build build-tests \
        && python3 tests/alsa/run_in_vm.py build-tests/Zentrel_artefacts/Release/Standalone/Zentrel \
                                           build-tests/tests/ZentrelAlsaTests build-tests/tests/ZentrelMidiLatency
}

# Makes the Debian package from the Release build and checks it (packaging/check-package.sh).
package_tests ()
{
    configure_and_build build-tests && packaging/check-package.sh build-tests
}

stage "Release build: unit and end-to-end tests" release_tests
stage "AddressSanitizer + UndefinedBehaviorSanitizer: unit tests" asan_tests
stage "ThreadSanitizer: threaded tests" tsan_tests
stage "libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer: fuzzers" fuzz_tests
stage "Real ALSA sequencer (VM): device layer and app" alsa_vm_tests
stage "Debian package: lintian, appstream, desktop entry" package_tests

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "Failed stages: ${failed[*]}"
    exit 1
fi
echo "All test stages passed."
