#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-16 (coverage, ASan and UBSan on the targets and on the
# libraries they link) in build-fuzz, then runs each one for a bounded time on its seed corpus.
#   fuzz/run.sh [seconds per target, default 60] [target name ...]
# ZARN_FUZZ_BUILD_DIR overrides the build directory. New inputs the fuzzer keeps go to a scratch
# corpus in the build directory; the seeds in fuzz/corpus stay as they are. A crash, leak or
# failed property stops that target, leaves the input as <build>/findings/<target>/crash-*, and
# makes the script exit non-zero after every target has run.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARN_FUZZ_BUILD_DIR:-$top/build-fuzz}"
seconds="${1:-60}"
shift || true
jobs=$(nproc)

# clang-16 reads libstdc++'s <expected> only when told that concepts are complete.
clang_flags="-D__cpp_concepts=202002L -Wno-macro-redefined -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

mkdir -p "$build"
if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_WERROR=ON \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="$clang_flags" \
    -DZARN_FUZZ=ON -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
fi
if (($# == 0)); then
    cmake --build "$build" -j "$jobs" --target zarn_fuzz_all
    targets=()
    for exe in "$build"/fuzz/fuzz_*; do
        [ -x "$exe" ] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
    done
else
    targets=("$@")
    cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"
fi

# llvm-symbolizer-16 (package llvm-16) turns the stack traces of a finding into file:line.
[ -x /usr/bin/llvm-symbolizer-16 ] && export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/fuzz/suppressions/lsan.supp:print_suppressions=0"

# One target per core at a time; each runs single-process for its own time budget.
run_one() {
    local name=$1
    local exe="$build/fuzz/fuzz_$name"
    local work="$build/corpus/$name"
    local findings="$build/findings/$name"
    mkdir -p "$work" "$findings"
    local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                -artifact_prefix="$findings/")
    [ -f "$top/fuzz/dict/$name.dict" ] && args+=(-dict="$top/fuzz/dict/$name.dict")
    "$exe" "${args[@]}" "$work" "$top/fuzz/corpus/$name" >"$build/fuzz_$name.log" 2>&1
}

declare -A pids=()
for name in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    echo "== fuzz_$name: $seconds s"
    run_one "$name" &
    pids[$name]=$!
done

failed=()
for name in "${targets[@]}"; do
    if wait "${pids[$name]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$name.log")
        echo "fuzz_$name: ${runs:-?} executions, no findings"
    else
        failed+=("$name")
        echo "fuzz_$name: FINDING" >&2
        tail -n 60 "$build/fuzz_$name.log" >&2
    fi
done

if ((${#failed[@]})); then
    echo "fuzz targets with findings: ${failed[*]} (inputs in $build/findings)" >&2
    exit 1
fi
