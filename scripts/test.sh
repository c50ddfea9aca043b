#!/usr/bin/env bash
# Builds Zentrel and runs every test:
#   1. the Release build: unit tests and end-to-end tests of the real app
#   2. the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer
#   3. the threaded tests under ThreadSanitizer
#   4. each fuzzer of fuzz/targets.txt for FUZZ_SECONDS (default 60), from its kept corpus, under
#      libFuzzer with ASan+UBSan (clang)
#   5. the Release app and the real device layer against a real ALSA sequencer, in a VM
#   6. the Debian package of the Release build: lintian, AppStream metadata, menu entry
#   7. the Release build against JUCE 8.0.4: unit tests, end-to-end tests, the editor's rendering;
#      the fuzzers against JUCE 8.0.4, briefly
#   8. Debian 13: the Release build in a minimal Debian 13 root against its own packages (JUCE
#      8.0.6): unit, end-to-end and plugin host tests, the package check, the package installed
#      into a fresh Debian 13 root (scripts/debian13-stage.sh)
# Each build has its own folder (build-tests, build-asan, build-tsan, build-fuzz, build-juce8,
# build-fuzz-juce8, build-debian13);
# rerunning reuses them. ZENTREL_JOBS sets how many compile and test jobs run at once (default:
# the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

jobs=${ZENTREL_JOBS:-$(nproc)}
failed=()
run_started=$(mktemp)
trap 'rm -f "$run_started"' EXIT

configure_and_build () # folder, [--target name], extra cmake arguments...
{
    local folder=$1; shift
    local target=()
    if [[ ${1:-} == --target ]]; then target=(--target "$2"); shift 2; fi
    cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" > "$folder.configure.log" 2>&1 \
        || { cat "$folder.configure.log"; return 1; }
    cmake --build "$folder" --parallel "$jobs" "${target[@]}"
}

stage_times=()

stage () # name, command...
{
    local name=$1; shift
    local started=$SECONDS
    echo "=== $name"
    if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
    stage_times+=("$(printf '%6d s  %s' $((SECONDS - started)) "$name")")
}

release_tests ()
{
    configure_and_build build-tests && ctest --test-dir build-tests --output-on-failure --timeout 300 --parallel "$jobs"
}

# The unit tests (those on a display too, the LV2 plugin's UI and the VST3 plugin's window
# among them), and the app itself with arguments that are not UTF-8 (label
# sanitized-app).
asan_tests ()
{
    configure_and_build build-asan --target ZentrelTests -DZENTREL_SANITIZER=address \
        && cmake --build build-asan --parallel "$jobs" --target Zentrel_Standalone ZentrelWindowTests ZentrelLv2UiTests ZentrelVst3ViewTests \
        && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
           ctest --test-dir build-asan --output-on-failure --timeout 300 --parallel "$jobs" -L 'unit|sanitized-app'
}

# Threaded tests are the suites whose names end in "Threads": the unit tests', the LV2 host
# tests' on the LV2 plugin (its UI's requests racing run()), and the VST3 plugin with a host's
# audio and UI threads at once.
tsan_tests ()
{
    configure_and_build build-tsan --target ZentrelTests -DZENTREL_SANITIZER=thread \
        && cmake --build build-tsan --parallel "$jobs" --target ZentrelLv2HostTests ZentrelVst3HostThreadsTests \
        && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
           timeout 900 build-tsan/tests/ZentrelTests --gtest_filter='*Threads.*' \
        && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
           timeout 300 build-tsan/tests/plugins/ZentrelLv2HostTests --bundle="$PWD/build-tsan/Zentrel_artefacts/Release/LV2/Zentrel.lv2" \
               --gtest_filter='*Threads.*' \
        && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
           timeout 300 build-tsan/tests/plugins/ZentrelVst3HostThreadsTests \
               --bundle="$PWD/build-tsan/Zentrel_artefacts/Release/VST3/Zentrel.vst3"
}

# Every target of fuzz/targets.txt, side by side, from its kept corpus (fuzz/corpus/NAME)
# and its dictionary. A fuzzer stops at the first crash, sanitizer report or broken property and
# leaves the input in build-fuzz/artifacts/; inputs that reach new code are kept in
# build-fuzz/corpus/NAME for the next run. Longer runs: fuzz/deep-run.sh (docs/PERFORMANCE.md).
fuzz_tests ()
{
    run_fuzzers build-fuzz "${FUZZ_SECONDS:-60}"
}

# Builds the fuzz targets in a folder of their own (clang, libFuzzer + ASan+UBSan) and runs each
# for the given time; a target that crashes, also while exiting, fails.
run_fuzzers () # folder, seconds, extra cmake arguments...
{
    local folder=$1 seconds=$2; shift 2
    CC=clang CXX=clang++ cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZENTREL_SANITIZER=fuzzer -DZENTREL_BUILD_TESTS=OFF "$@" > "$folder.configure.log" 2>&1 \
        || { cat "$folder.configure.log"; return 1; }
    local names=() executables=() dictionaries=() name executable dictionary
    while read -r name executable dictionary; do
        [[ -z $name || $name == \#* ]] && continue
        names+=("$name"); executables+=("$executable"); dictionaries+=("$dictionary")
    done < fuzz/targets.txt
    cmake --build "$folder" --parallel "$jobs" --target "${executables[@]}" || return 1
    mkdir -p "$folder/artifacts"

    # The targets run side by side, as many at once as there are jobs, each for its own
    # seconds on a core of its own; each one's output is shown when it ends, in the list's order.
    local i options running=0 status=0
    for i in "${!names[@]}"; do
        name=${names[$i]}
        options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$folder/artifacts/$name-")
        [[ ${dictionaries[$i]} != - ]] && options+=(-dict="fuzz/${dictionaries[$i]}")
        mkdir -p "$folder/corpus/$name"
        rm -f "$folder/$name.status"
        ( ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
              "$folder/fuzz/${executables[$i]}" "${options[@]}" "$folder/corpus/$name" "fuzz/corpus/$name" \
              > "$folder/$name.log" 2>&1 && echo 0 > "$folder/$name.status" || echo $? > "$folder/$name.status" ) &
        if (( ++running >= jobs )); then wait -n || true; running=$((running - 1)); fi
    done
    wait
    for name in "${names[@]}"; do
        echo "--- fuzzing $name for $seconds s ($folder)"
        cat "$folder/$name.log"
        if [[ $(cat "$folder/$name.status" 2> /dev/null) != 0 ]]; then
            echo "FAIL  fuzzer $name (exit status $(cat "$folder/$name.status" 2> /dev/null || echo unknown))"
            status=1
        fi
    done
    return $status
}

# Boots a VM with the ALSA sequencer and virtual MIDI ports (tests/alsa/run_in_vm.py); the first
# run also builds the VM image, later runs reuse it. Uses the Release build of stage 1. One VM
# at a time on a machine (/tmp/zentrel-vm.lock), as the Debian 13 stage's.
alsa_vm_tests ()
{
    configure_and_build build-tests \
        && flock /tmp/zentrel-vm.lock \
           python3 tests/alsa/run_in_vm.py build-tests/Zentrel_artefacts/Release/Standalone/Zentrel \
                                           build-tests/tests/ZentrelAlsaTests build-tests/tests/ZentrelMidiLatency
}

# Makes the Debian package from the Release build and checks it (packaging/check-package.sh).
package_tests ()
{
    configure_and_build build-tests && packaging/check-package.sh build-tests
}

# The JUCE 8.0.4 source tree comes from ../shared/juce beside the clone (or $ZENTREL_JUCE8_TARBALL)
# and is unpacked once, outside the clone, into ~/.cache/zentrel (or $ZENTREL_JUCE8_CACHE).
unpack_juce8 () # prints the unpacked folder
{
    local tarball=${ZENTREL_JUCE8_TARBALL:-$PWD/../shared/juce/juce-8.0.4.tar.xz}
    local cache=${ZENTREL_JUCE8_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zentrel}
    local folder=$cache/juce-8.0.4
    if [[ ! -f $folder/CMakeLists.txt ]]; then
        [[ -f $tarball ]] || { echo "no JUCE 8.0.4 source at $tarball (set ZENTREL_JUCE8_TARBALL)" >&2; return 1; }
        echo "d7d3ea64db1209b3c45fa37e7150aec2ef0feb9e5d62fd473e88b24a1757fb39  $tarball" | sha256sum --check --quiet >&2 \
            || { echo "$tarball is not the JUCE 8.0.4 source" >&2; return 1; }
        # Unpacked beside its final place and renamed, so an interrupted run leaves no half tree.
        mkdir -p "$cache" && rm -rf "$folder.unpacking" && mkdir "$folder.unpacking" \
            && tar -xJf "$tarball" -C "$folder.unpacking" \
            && mv "$folder.unpacking/juce-8.0.4" "$folder" && rmdir "$folder.unpacking" || return 1
    fi
    echo "$folder"
}

# The same Release build against JUCE 8.0.4 (build-juce8), warnings as errors on our files, then
# every unit and end-to-end test. Then the editor rendered by each version's build: the pixels
# that differ are printed, and more than ZENTREL_RENDER_TOLERANCE of them fail the stage. Last,
# each fuzz target built against JUCE 8.0.4 and run briefly (ZENTREL_JUCE8_FUZZ_SECONDS, default
# 5), so that faults only that version shows (at exit too) fail here.
juce8_tests ()
{
    local juce
    juce=$(unpack_juce8) || return 1
    configure_and_build build-juce8 -DZENTREL_JUCE_SOURCE_DIR="$juce" \
        && ctest --test-dir build-juce8 --output-on-failure --timeout 300 --parallel "$jobs" \
        && configure_and_build build-tests --target ZentrelRenderEditor \
        && compare_renderings build-tests build-juce8 \
        && run_fuzzers build-fuzz-juce8 "${ZENTREL_JUCE8_FUZZ_SECONDS:-5}" -DZENTREL_JUCE_SOURCE_DIR="$juce"
}

# A minimal Debian 13 root, cached outside the clone, builds and tests Zentrel against that
# release's packages; the package it makes is installed into a fresh Debian 13 root.
debian13_tests ()
{
    scripts/debian13-stage.sh "$jobs"
}

juce_version_of () # build folder: the JUCE version it was configured with
{
    sed -n 's/^ZENTREL_JUCE_VERSION:INTERNAL=//p' "$1/CMakeCache.txt"
}

compare_renderings () # JUCE 7 build folder, JUCE 8 build folder
{
    # Measured on Debian 12 (DejaVu as the default face): 4260 pixels differ, all of them
    # anti-aliasing levels on glyph edges (571 in the header, 879 in the bold helper line, 82 in
    # the status line, the rest in the captions, boxes and buttons) plus a few on the boxes'
    # corners. JUCE 7 bends glyph outlines below 25 pixels to the pixel grid (JUCE 8 does not) and
    # JUCE 8 kerns the header's Inter; positions and sizes agree. The tolerance fails a line of
    # text moved by a pixel, a font that changes or text that vanishes.
    local tolerance=${ZENTREL_RENDER_TOLERANCE:-4500}
    local out=build-juce8/rendering
    mkdir -p "$out"
    # The renderer needs no display; an unreachable one keeps it off any real one.
    DISPLAY=:4095 "$1/tests/ZentrelRenderEditor" "$out/juce7.png" > /dev/null \
        && DISPLAY=:4095 "$2/tests/ZentrelRenderEditor" "$out/juce8.png" > /dev/null || return 1
    local differing
    differing=$(compare -metric AE "$out/juce7.png" "$out/juce8.png" "$out/difference.png" 2>&1) || true
    [[ $differing =~ ^[0-9]+$ ]] || { echo "compare failed: $differing"; return 1; }
    echo "Editor rendering, JUCE $(juce_version_of "$1") against JUCE $(juce_version_of "$2"): $differing of 200000 pixels differ" \
         "(tolerance $tolerance; images in $out)"
    (( differing <= tolerance ))
}

stage "Release build: unit and end-to-end tests" release_tests
stage "AddressSanitizer + UndefinedBehaviorSanitizer: unit tests" asan_tests
stage "ThreadSanitizer: threaded tests" tsan_tests
stage "libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer: fuzzers" fuzz_tests
stage "Real ALSA sequencer (VM): device layer and app" alsa_vm_tests
stage "Debian package: lintian, appstream, desktop entry" package_tests
stage "JUCE 8.0.4: unit and end-to-end tests, rendering against the Release build, fuzzers" juce8_tests
stage "Debian 13: unit, end-to-end and plugin tests, package check and install" debian13_tests

# Wall time of each stage, so that growth shows.
echo "Stage times:"
printf '  %s\n' "${stage_times[@]}"
printf '%8d s  in all\n' "$SECONDS"

if [[ ${#failed[@]} -gt 0 ]]; then
    # The tests that failed in this run, repeated here because a long run's log is often read
    # from its end.
    for list in build-*/Testing/Temporary/LastTestsFailed*.log build-*/*/Testing/Temporary/LastTestsFailed*.log; do
        [[ -f $list && $list -nt $run_started ]] && sed "s|^|Failed test (${list%%/*}): |" "$list"
    done
    echo "Failed stages: ${failed[*]}"
    exit 1
fi
echo "All test stages passed."
