#!/usr/bin/env bash
# The deep fuzz run: every target of fuzz/targets.txt, one at a time, for 10 million inputs or an
# hour, whichever comes first, from its kept corpus; what a run finds new is merged into the kept
# corpus (fuzz/corpus/NAME, minimised with -merge=1: commit it). Then the line coverage of our
# source files that each target's corpus reaches, replayed in a coverage build.
#
#   fuzz/deep-run.sh                 every target
#   fuzz/deep-run.sh state settings  only these
#   DEEP_RUNS=100000 DEEP_SECONDS=300 fuzz/deep-run.sh     shorter
#
# Writes build-fuzz/deep/NAME.log (libFuzzer's output, final stats included) and
# build-fuzz-coverage/NAME.coverage.txt (llvm-cov report), and a summary at the end. Stops at the
# first target that fails (crash, sanitizer report, broken property): the input is in
# build-fuzz/artifacts/. Needs clang and llvm-14 (scripts/install-deps.sh test).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${DEEP_RUNS:-10000000}
seconds=${DEEP_SECONDS:-3600}
llvm_suffix=${LLVM_SUFFIX:--14}

names=() executables=() dictionaries=()
while read -r name executable dictionary; do
    [[ -z $name || $name == \#* ]] && continue
    if [[ $# -gt 0 && ! " $* " == *" $name "* ]]; then continue; fi
    names+=("$name"); executables+=("$executable"); dictionaries+=("$dictionary")
done < fuzz/targets.txt

[[ ${#names[@]} -gt 0 ]] || { echo "no such target: $*" >&2; exit 2; }

configure () # folder, sanitizer, extra cmake arguments...
{
    local folder=$1 sanitizer=$2; shift 2
    CC=clang CXX=clang++ cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZENTREL_SANITIZER="$sanitizer" -DZENTREL_BUILD_TESTS=OFF "$@" > "$folder.configure.log" 2>&1 \
        || { cat "$folder.configure.log"; return 1; }
    cmake --build "$folder" --parallel "$(nproc)" --target "${executables[@]}"
}

configure build-fuzz fuzzer
mkdir -p build-fuzz/deep build-fuzz/artifacts

summary=()
for i in "${!names[@]}"; do
    name=${names[$i]}
    fresh=build-fuzz/deep/$name
    mkdir -p "$fresh"
    options=(-runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="build-fuzz/artifacts/$name-")
    [[ ${dictionaries[$i]} != - ]] && options+=(-dict="fuzz/${dictionaries[$i]}")

    echo "=== $name: up to $runs inputs or $seconds s"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build-fuzz/fuzz/${executables[$i]}" "${options[@]}" "$fresh" "fuzz/corpus/$name" 2>&1 \
        | tee "build-fuzz/deep/$name.log" | grep -E '^#[0-9]+ +(DONE|pulse)|^stat::|ERROR|Property violated|Test unit written' || true
    [[ ${PIPESTATUS[0]} -eq 0 ]] || { echo "=== $name FAILED: see build-fuzz/deep/$name.log" >&2; exit 1; }

    # Keep what the run found: only inputs that add coverage join the kept corpus.
    "build-fuzz/fuzz/${executables[$i]}" -merge=1 "fuzz/corpus/$name" "$fresh" > "build-fuzz/deep/$name.merge.log" 2>&1
    rm -rf "$fresh"

    inputs=$(grep -oP '^stat::number_of_executed_units: *\K[0-9]+' "build-fuzz/deep/$name.log" || echo "?")
    speed=$(grep -oP '^stat::average_exec_per_sec: *\K[0-9]+' "build-fuzz/deep/$name.log" || echo "?")
    summary+=("$(printf '%-13s %10s inputs %7s/s  corpus %4d' "$name" "$inputs" "$speed" "$(ls "fuzz/corpus/$name" | wc -l)")")
done

# Line coverage: the coverage build replays each kept corpus; llvm-cov reports our source files.
# Unoptimised and without debug information: it only replays, and compiles much faster.
configure build-fuzz-coverage fuzzer-coverage -DCMAKE_C_FLAGS_RELWITHDEBINFO=-DNDEBUG -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-DNDEBUG
for i in "${!names[@]}"; do
    name=${names[$i]}
    binary=build-fuzz-coverage/fuzz/${executables[$i]}
    rm -f "build-fuzz-coverage/$name".*.profraw
    LLVM_PROFILE_FILE="build-fuzz-coverage/$name.%p.profraw" "$binary" -runs=0 "fuzz/corpus/$name" \
        > "build-fuzz-coverage/$name.replay.log" 2>&1
    "llvm-profdata$llvm_suffix" merge -sparse "build-fuzz-coverage/$name".*.profraw -o "build-fuzz-coverage/$name.profdata"
    # Only our source files (the framework, the fuzzers and their helpers are left out).
    "llvm-cov$llvm_suffix" report "$binary" -instr-profile="build-fuzz-coverage/$name.profdata" "$PWD/source" \
        > "build-fuzz-coverage/$name.coverage.txt"
    echo "=== $name: line coverage of the files it reaches (build-fuzz-coverage/$name.coverage.txt)"
    grep -v '^---' "build-fuzz-coverage/$name.coverage.txt" \
        | awk -v root="$PWD/" 'NR > 1 && NF >= 10 && $10 != "0.00%" { sub (root, "", $1); printf "  %-40s %5s lines %8s\n", $1, $8, $10 }'
done

echo "Summary:"
printf '  %s\n' "${summary[@]}"
