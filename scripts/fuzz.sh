#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 30) from its
# seed corpus. New inputs land in build/fuzz/corpus-NAME, not in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
scripts/setup.sh --fuzz
build="$PWD/build/fuzz"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVU_SANITIZE=address,undefined -DTAVU_BUILD_FUZZERS=ON -DTAVU_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_reader fuzz_config fuzz_display >/dev/null
for name in reader config display; do
  work="$build/corpus-$name"
  mkdir -p "$work"
  echo "=== fuzz_$name for ${seconds}s ==="
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 "$work" "$PWD/fuzz/corpus/$name" \
    >"$build/fuzz_$name.log" 2>&1 || { tail -40 "$build/fuzz_$name.log"; exit 1; }
  grep -E "stat::number_of_executed_units|Done" "$build/fuzz_$name.log" | tail -2
done
