#!/usr/bin/env bash
# Builds Ombrexa and runs every test:
#   1. the tests of code shared by threads under ThreadSanitizer (the table of step 1);
#   2. each libFuzzer target for KVX_FUZZ_SECONDS (default 60) when clang is installed;
#   3. the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (ctest).
# Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

jobs=$(nproc)
build=${KVX_TEST_BUILD_DIR:-build-test}
scratch="$root/$build/test-tmp"

# 1. ThreadSanitizer: tests of code that many threads share. One line per
#    test program: target, path in the build folder, gtest filter.
tsan_tests=(
  "detectors_tests tests/dlp/cap/detectors/detectors_tests *"
  "policy_tests tests/dlp/cap/policy/policy_tests PolicyConditionsTest.*"
  "db_tests tests/db/db_tests DbConnectionTest.*"
  "data_at_rest_tests tests/dlp/cap/data_at_rest/data_at_rest_tests ServiceTest.*"
  "base_tests tests/base/base_tests RightsListTest.LockOrderUnderTwoThreads"
)
tsan=${build}-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE_THREAD=ON -DKVX_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target $(for t in "${tsan_tests[@]}"; do echo "${t%% *}"; done)
for t in "${tsan_tests[@]}"; do
  read -r target path filter <<<"$t"
  echo "== ThreadSanitizer: $target ($filter)"
  TSAN_OPTIONS=halt_on_error=1 "$tsan/$path" --gtest_brief=1 --gtest_filter="$filter"
done

# 2. Fuzzing of the text-extraction filters.
if command -v clang++ >/dev/null 2>&1; then
  fuzz=${build}-fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_BUILD_BENCH=OFF >/dev/null
  targets=$(ninja -C "$fuzz" -t targets all | sed -n 's/^\([A-Za-z0-9]*_fuzzer\): .*/\1/p' | sort -u)
  if [ -n "$targets" ]; then
    cmake --build "$fuzz" -j "$jobs" --target $targets
    mkdir -p "$scratch"
    for t in $targets; do
      corpus=$(mktemp -d "$scratch/corpus.XXXXXX")
      echo "== fuzzing $t for ${KVX_FUZZ_SECONDS:-60} s"
      TMPDIR="$scratch" "$fuzz/tests/dlp/cap/filters/$t" -max_total_time="${KVX_FUZZ_SECONDS:-60}" \
        -max_len=65536 -seed=1 -print_final_stats=0 "$corpus" tests/data/filters 2>"$scratch/$t.log" \
        || { tail -n 60 "$scratch/$t.log"; echo "$t found a crash"; exit 1; }
      rm -rf "$corpus"
    done
  fi
else
  echo "== clang++ not installed: fuzzers skipped"
fi

# 3. Everything, with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
