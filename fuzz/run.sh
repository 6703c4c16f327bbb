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
if ! cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="$clang_flags" \
    -DZARN_FUZZ=ON -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >"$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    exit 1
fi
cmake --build "$build" -j "$jobs" --target zarn_fuzz_all

if (($# == 0)); then
    targets=()
    for exe in "$build"/fuzz/fuzz_*; do
        targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
    done
else
    targets=("$@")
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$top/fuzz/suppressions/lsan.supp:print_suppressions=0"

failed=()
for name in "${targets[@]}"; do
    exe="$build/fuzz/fuzz_$name"
    work="$build/corpus/$name"
    findings="$build/findings/$name"
    mkdir -p "$work" "$findings"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$findings/")
    [ -f "$top/fuzz/dict/$name.dict" ] && args+=(-dict="$top/fuzz/dict/$name.dict")
    echo "== fuzz_$name: $seconds s"
    if "$exe" "${args[@]}" "$work" "$top/fuzz/corpus/$name" >"$build/fuzz_$name.log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$name.log" || true
    else
        failed+=("$name")
        tail -n 60 "$build/fuzz_$name.log"
    fi
done

if ((${#failed[@]})); then
    echo "fuzz targets with findings: ${failed[*]} (inputs in $build/findings)" >&2
    exit 1
fi
