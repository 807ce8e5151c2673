#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, ASan and UBSan, and runs each for
# SECONDS (default 60) from its seed corpus in fuzz/corpus/. Exits 0 only when no target found
# anything; a finding is left in build-fuzz/findings/ (turn it into a test, then mend it).
#   tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true

fuzzer_lib() {
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1
}
if ! command -v clang++ >/dev/null || ! fuzzer_lib; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installing: clang libclang-rt-14-dev"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        clang libclang-rt-14-dev
fi

build="${GLYPHON_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGLYPHON_FUZZ=ON -DGLYPHON_GUI=OFF -DGLYPHON_TESTS=OFF -DGLYPHON_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$root"/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

mkdir -p "$build/findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=()
for target in "${targets[@]}"; do
    # New inputs go to a working corpus in the build folder; the seeds in the repo stay as they are.
    work="$build/corpus/$target"
    mkdir -p "$work"
    echo "== $target (${seconds}s)"
    if ! "$build/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
        "$work" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
        failed+=("$target")
        tail -n 60 "$build/$target.log"
    else
        grep -E "^stat::number_of_executed_units|^Done" "$build/$target.log" || true
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "Fuzzing found something in: ${failed[*]} (inputs in $build/findings/)"
    exit 1
fi
echo "No findings."
