#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $PEDALYX_FUZZ_BUILD_DIR) and runs each
# over its seed corpus, then fuzzes it afresh for a while. New inputs go to a scratch folder, never into
# the committed corpus; a crash, leak, time-out or out-of-memory stops that target and fails the run,
# its input left in the report folder.
#
#   scripts/fuzz.sh                      every target, 5 seconds each
#   scripts/fuzz.sh --seconds 600 -j 3   ten minutes each, three at a time
#   scripts/fuzz.sh fuzz_clip            only the targets named
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PEDALYX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds=5
jobs=1
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        -j|--jobs) jobs="$2"; shift 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
if [ ${#targets[@]} -eq 0 ]; then
    targets=($(sed -n '/^set(pedalyx_fuzz_targets/,/)/p' "$root/fuzz/CMakeLists.txt" | grep -o 'fuzz_[a-z_]*' |
        grep -v '^fuzz_targets$'))
fi

generator=()
command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPEDALYX_BUILD_FUZZERS=ON -DPEDALYX_BUILD_TESTS=OFF -DPEDALYX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

# Reports of the sanitizer's own making that are no leak of the project's.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

reports="$build/fuzz-reports"
mkdir -p "$reports"

# One target: the whole corpus once, then fresh inputs for the given seconds. Prints one summary line.
run_target() {
    local target="$1" binary="$build/fuzz/$1" corpus="$root/fuzz/corpus/$1"
    local scratch log
    scratch="$(mktemp -d)"
    log="$reports/$target.log"
    local options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -artifact_prefix="$reports/$target-"
                   -print_final_stats=1)
    # The device model's follow-up threads keep running between inputs, so a leak check after each input
    # catches their texts half made; this target's leaks are checked when the process ends.
    [ "$target" = fuzz_sysex_replies ] && options+=(-detect_leaks=0)
    if ! (cd "$scratch" && "$binary" "${options[@]}" -runs=0 "$corpus") >"$log" 2>&1 ||
        ! (cd "$scratch" && "$binary" "${options[@]}" -max_total_time="$seconds" "$scratch" "$corpus") >>"$log" 2>&1; then
        echo "$target: FAILED, see $log"
        grep -m 3 -E 'ERROR|SUMMARY|runtime error' "$log" || true
        rm -rf "$scratch"
        return 1
    fi
    local runs
    runs="$(grep 'stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}')"
    echo "$target: ok, $runs executions in ${seconds} s after the corpus of $(ls "$corpus" | wc -l) inputs"
    rm -rf "$scratch"
}

failed=0
running=0
pids=()
for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
        running=$((running - 1))
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done
exit "$failed"
