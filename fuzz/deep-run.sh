#!/usr/bin/env bash
# The deep fuzz run: every target of fuzz/targets.txt, one at a time, for 10 million inputs or an
# hour, whichever comes first, from its kept corpus; what a run finds new is merged into the kept
# corpus (fuzz/corpus/NAME, minimised with -merge=1: commit it). Then the line coverage of our
# source files that each target's corpus reaches, replayed in a coverage build.
#
#   fuzz/deep-run.sh                 every target
#   fuzz/deep-run.sh state settings  only these
#   DEEP_RUNS=100000 DEEP_SECONDS=300 fuzz/deep-run.sh     shorter
#   DEEP_CPUS="2 3 4 5 6" fuzz/deep-run.sh     side by side, target N on the Nth listed core
#
# One at a time is the default, so that no target slows another. On a machine with a core to
# spare for each target, DEEP_CPUS runs them all at once, each pinned to a core of its own.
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

# Runs target i to its limit, merges what it found into its kept corpus and writes its summary
# line to build-fuzz/deep/NAME.summary.
deep_run_target () # index
{
    local i=$1 name=${names[$1]}
    local fresh=build-fuzz/deep/$name
    mkdir -p "$fresh"
    local options=(-runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="build-fuzz/artifacts/$name-")
    [[ ${dictionaries[$i]} != - ]] && options+=(-dict="fuzz/${dictionaries[$i]}")

    echo "=== $name: up to $runs inputs or $seconds s"
    # The fuzzer's own status decides (grep finding no line is no failure).
    local status=0
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build-fuzz/fuzz/${executables[$i]}" "${options[@]}" "$fresh" "fuzz/corpus/$name" 2>&1 \
        | tee "build-fuzz/deep/$name.log" \
        | grep --line-buffered -E '^#[0-9]+ +(DONE|pulse)|^stat::|ERROR|Property violated|Test unit written' \
        | sed -u "s/^/$name: /" || status=${PIPESTATUS[0]}
    [[ $status -eq 0 ]] || { echo "=== $name FAILED: see build-fuzz/deep/$name.log" >&2; return 1; }

    # Keep what the run found: only inputs that add coverage join the kept corpus.
    "build-fuzz/fuzz/${executables[$i]}" -merge=1 "fuzz/corpus/$name" "$fresh" > "build-fuzz/deep/$name.merge.log" 2>&1
    rm -rf "$fresh"

    local inputs speed
    inputs=$(grep -oP '^stat::number_of_executed_units: *\K[0-9]+' "build-fuzz/deep/$name.log" || echo "?")
    speed=$(grep -oP '^stat::average_exec_per_sec: *\K[0-9]+' "build-fuzz/deep/$name.log" || echo "?")
    printf '%-13s %10s inputs %7s/s  corpus %4d\n' "$name" "$inputs" "$speed" "$(ls "fuzz/corpus/$name" | wc -l)" \
        > "build-fuzz/deep/$name.summary"
}

read -r -a cpus <<< "${DEEP_CPUS:-}"
if [[ ${#cpus[@]} -eq 0 ]]; then
    for i in "${!names[@]}"; do
        deep_run_target "$i" || exit 1
    done
else
    [[ ${#cpus[@]} -ge ${#names[@]} ]] || { echo "DEEP_CPUS names ${#cpus[@]} cores for ${#names[@]} targets" >&2; exit 2; }
    runs_started=()
    for i in "${!names[@]}"; do
        taskset -c "${cpus[$i]}" true || exit 2
        # taskset pins the fuzzer (a child of this subshell) to its core.
        ( taskset -p -c "${cpus[$i]}" "$BASHPID" > /dev/null && deep_run_target "$i" ) &
        runs_started+=("$!")
    done
    status=0
    for run in "${runs_started[@]}"; do wait "$run" || status=1; done
    [[ $status -eq 0 ]] || exit 1
fi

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
for name in "${names[@]}"; do printf '  %s' "$(cat "build-fuzz/deep/$name.summary")"; echo; done
