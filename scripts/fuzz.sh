#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for SECONDS (default 30) from
# its seed corpus: fuzz_reader, fuzz_config and fuzz_display with
# AddressSanitizer and UndefinedBehaviorSanitizer, fuzz_link (the reader
# thread and the flight loop together) with ThreadSanitizer. New inputs land
# in build/fuzz*/corpus-NAME, not in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
scripts/setup.sh --fuzz

# build_fuzzers DIR SANITIZERS COVERAGE-FLAGS TARGET...
build_fuzzers() {
  local build=$1 sanitize=$2 coverage=$3
  shift 3
  cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVU_SANITIZE="$sanitize" -DTAVU_BUILD_FUZZERS=ON -DTAVU_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$coverage" -DCMAKE_CXX_FLAGS="$coverage" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}

# run_fuzzer DIR NAME [OPTION...]
run_fuzzer() {
  local build=$1 name=$2
  shift 2
  local work="$build/corpus-$name"
  mkdir -p "$work"
  echo "=== fuzz_$name for ${seconds}s ==="
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 "$@" "$work" "$PWD/fuzz/corpus/$name" \
    >"$build/fuzz_$name.log" 2>&1 || { tail -40 "$build/fuzz_$name.log"; exit 1; }
  grep -E "stat::number_of_executed_units|Done" "$build/fuzz_$name.log" | tail -2
}

# The plugin's own code carries libFuzzer's coverage counters here...
build_fuzzers "$PWD/build/fuzz" address,undefined -fsanitize=fuzzer-no-link fuzz_reader fuzz_config fuzz_display
run_fuzzer "$PWD/build/fuzz" reader
run_fuzzer "$PWD/build/fuzz" config -dict="$PWD/fuzz/config.dict"
run_fuzzer "$PWD/build/fuzz" display

# ...but not under ThreadSanitizer: the counters are plain bytes that both of
# the plugin's threads bump, which it would report as races. Only the target's
# own script is guided by coverage; every line of the plugin is still checked.
build_fuzzers "$PWD/build/fuzz-tsan" thread "" fuzz_link
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" run_fuzzer "$PWD/build/fuzz-tsan" link
