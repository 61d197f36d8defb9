#!/usr/bin/env bash
# Builds Ombrexa and runs every test:
#   1. the tests of code shared by threads under ThreadSanitizer (the table of step 1);
#   2. the libFuzzer targets when clang is installed, sharing KVX_FUZZ_SECONDS
#      (default 45 per CPU) between them, as many at once as there are CPUs;
#   3. the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (ctest);
#   4. a check that the machine is as it was: the system paths the product or
#      its tests may write are listed before step 1 and after step 3
#      (scripts/list-system-paths.sh), and every difference fails the run.
# Usage: scripts/test.sh [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

jobs=$(nproc)
# Builds compile two files per CPU, beside whatever else the machine runs,
# and link at most half as many programs as there are CPUs (a sanitized
# test program's link takes gigabytes).
build_jobs=$((jobs * 2))
pools=(-DCMAKE_JOB_POOLS="link=$(( jobs > 1 ? jobs / 2 : 1 ))" -DCMAKE_JOB_POOL_LINK=link)
# The sanitizer builds compile a few sources in one unit and keep line tables
# only (enough for the sanitizers' stack traces); benchmarks are built by hand.
merged=(-DKVX_MERGE_SOURCES=ON -DKVX_BUILD_BENCH=OFF -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
# Tests wait on daemons and servers part of the time: half as many again as CPUs.
test_jobs=$(( jobs + (jobs + 1) / 2 ))
# At most $jobs of the commands started by `limited` at once.
limited() {
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || :; done
  "$@" &
}
build=${KVX_TEST_BUILD_DIR:-build-test}
scratch="$root/$build/test-tmp"
listing=$(mktemp -d)
trap 'rm -rf "$listing"' EXIT
bash scripts/list-system-paths.sh >"$listing/before"

# 1. ThreadSanitizer: tests of code that many threads share. One line per
#    test program: target, path in the build folder, gtest filter, whether
#    tests/tsan.supp applies ("supp": uninstrumented Qt, GLib, D-Bus and udev
#    are suppressed; "nosupp": nothing is), and optionally a wrapper.
tsan_tests=(
  "detectors_tests tests/dlp/cap/detectors/detectors_tests * nosupp"
  "contextual_tests tests/dlp/cap/contextual_scan/contextual_tests RulePackTest.ReplacedWhileScansRun nosupp"
  "policy_tests tests/dlp/cap/policy/policy_tests PolicyConditionsTest.* nosupp"
  "db_tests tests/db/db_tests DbConnectionTest.* nosupp"
  "data_at_rest_tests tests/dlp/cap/data_at_rest/data_at_rest_tests ServiceTest.*:ScanJobOrderTest.*:DiscoveryRunTest.AFileALease* nosupp"
  "fs_monitor_tests tests/linux/fs_monitor_tests * nosupp"
  "device_monitor_tests tests/linux/device_monitor_tests *FiveThreads*:*StartTracks*:*SignalsInTheOrder* supp"
  "udev_monitor_tests tests/linux/udev_monitor_tests * supp tests/tools/umockdev-run.sh"
  # Not DecisionsFollowTheDesktop: its signals cross to the GUI thread through
  # Qt's event queue while the watchers run, with Qt's own (uninstrumented) locks.
  "notifier_tests tests/notifier/notifier_tests PasteActions*:PasteMonitorTest.*-PasteMonitorTest.DecisionsFollowTheDesktop nosupp"
  "scanner_config_tests tests/dlp/cap/policy/config/scanner_config_tests ScannerConfigTest.ScansDuringLoadsSeeAWholeConfiguration nosupp"
  "netdlp_tests tests/base/netdlp/netdlp_tests NetDlpScanCacheTest.* nosupp"
  "util_tests tests/util/util_tests LoggerTest.* nosupp"
  "base_tests tests/base/base_tests RightsListTest.LockOrderUnderTwoThreads nosupp"
  "base_tests tests/base/base_tests IpcServerTest.* nosupp"
  "base_tests tests/base/base_tests EventsLogPendingTest.*:EventsLogDurabilityTest.*:EventsLogUserBoundTest.* nosupp"
  "base_tests tests/base/base_tests FileWhiteListTest.ASaveDuringAReplacementStoresAWholeList nosupp"
  "cap_scanner_tests tests/dlp/cap/scanner/cap_scanner_tests ScanCacheTest.*:Recovery.*Leased* nosupp"
)
tsan=${build}-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE_THREAD=ON "${merged[@]}" "${pools[@]}" >/dev/null
cmake --build "$tsan" -j "$build_jobs" --target $(for t in "${tsan_tests[@]}"; do echo "${t%% *}"; done)
# The programs run side by side, each into its own log, shown in the
# table's order once all have ended.
tsan_logs=$(mktemp -d "$listing/tsan.XXXXXX")
tsan_one() {
  local log=$1 target=$2 path=$3 filter=$4 supp=$5 wrapper=${6:-}
  # die_after_fork=0: the monitor's tests fork their accessing processes
  # from a threaded process.
  local options="halt_on_error=1 die_after_fork=0"
  [ "$supp" = supp ] && options="$options suppressions=$root/tests/tsan.supp"
  local rc=0
  TSAN_OPTIONS="$options" ${wrapper:+$wrapper} "$tsan/$path" --gtest_brief=1 --gtest_filter="$filter" \
    >"$log" 2>&1 || rc=$?
  echo "$rc" >"$log.rc"
}
i=0
for t in "${tsan_tests[@]}"; do
  read -r target path filter supp wrapper <<<"$t"
  i=$((i + 1))
  limited tsan_one "$tsan_logs/$i" "$target" "$path" "$filter" "$supp" "$wrapper"
done
wait
tsan_failed=0
i=0
for t in "${tsan_tests[@]}"; do
  read -r target path filter supp wrapper <<<"$t"
  i=$((i + 1))
  echo "== ThreadSanitizer: $target ($filter)"
  cat "$tsan_logs/$i"
  [ "$(cat "$tsan_logs/$i.rc" 2>/dev/null)" = 0 ] || { echo "== $target failed under ThreadSanitizer"; tsan_failed=1; }
done
[ "$tsan_failed" -eq 0 ] || exit 1

# 2. Fuzzing of the text-extraction filters, the detector passes, the
#    scanner over extracted text and network-DLP request parsing.
if command -v clang++ >/dev/null 2>&1; then
  fuzz=${build}-fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" "${pools[@]}" >/dev/null
  targets=$(ninja -C "$fuzz" -t targets all | sed -n 's/^\([A-Za-z0-9]*_fuzzer\): .*/\1/p' | sort -u)
  if [ -n "$targets" ]; then
    cmake --build "$fuzz" -j "$build_jobs" --target $targets
    mkdir -p "$scratch"
    # One fixed total, shared evenly, however many fuzzers there are.
    count=$(echo $targets | wc -w)
    seconds=$(( ${KVX_FUZZ_SECONDS:-$((45 * jobs))} / count ))
    [ "$seconds" -ge 1 ] || seconds=1
    # Side by side; each writes "<target>.rc" once it has ended.
    fuzz_one() {
      local t=$1 corpus binary area seeds rc=0
      corpus=$(mktemp -d "$scratch/corpus.XXXXXX")
      # The binary's folder under tests/ names the seed folder under tests/data.
      binary=$(find "$fuzz/tests" -name "$t" -type f -perm -u+x | head -n 1)
      area=$(dirname "${binary#"$fuzz"/tests/}")
      case "$area" in
        dlp/cap/filters) seeds=tests/data/filters ;;
        *) seeds=tests/data/$(basename "$area") ;;
      esac
      [ -d "$seeds" ] || seeds=
      TMPDIR="$scratch" "$binary" -max_total_time="$seconds" \
        -max_len=65536 -seed=1 -print_final_stats=0 "$corpus" $seeds 2>"$scratch/$t.log" || rc=$?
      rm -rf "$corpus"
      echo "$rc" >"$scratch/$t.rc"
    }
    for t in $targets; do
      echo "== fuzzing $t for $seconds s"
      limited fuzz_one "$t"
    done
    wait
    for t in $targets; do
      [ "$(cat "$scratch/$t.rc" 2>/dev/null)" = 0 ] || { tail -n 60 "$scratch/$t.log"; echo "$t found a crash"; exit 1; }
    done
  fi
else
  echo "== clang++ not installed: fuzzers skipped"
fi

# 3. Everything, with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON "${merged[@]}" "${pools[@]}" >/dev/null
cmake --build "$build" -j "$build_jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
(cd "$build" && ctest --output-on-failure -j "$test_jobs" "$@") || status=$?

# 4. The machine as it was.
bash scripts/list-system-paths.sh >"$listing/after"
if ! diff "$listing/before" "$listing/after" >"$listing/diff"; then
  echo "== The tests changed the machine's system paths (< before, > after):"
  cat "$listing/diff"
  status=1
fi
exit "$status"
