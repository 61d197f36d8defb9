#!/usr/bin/env bash
# Pictures of the tray notifier for the documentation: the built daemon and
# notifier on a private X display with a tray, fed by the mock management
# server. Run as root (like scripts/test.sh). Usage:
#   scripts/screenshots.sh [output folder (default docs/)] [build folder (default build-test)]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs}")
build=$(realpath -m "${2:-$root/build-test}")

if [ "$(id -u)" -ne 0 ]; then
  echo "screenshots.sh must run as root" >&2
  exit 77
fi
if [ ! -x "$build/tests/notifier/notifier_e2e_tests" ]; then
  cmake --build "$build" --target notifier_e2e_tests
fi
mkdir -p "$out"
KVX_SCREENSHOTS_DIR="$out" LSAN_OPTIONS="suppressions=$root/tests/notifier/qt-leaks.supp" \
  "$build/tests/notifier/notifier_e2e_tests" --gtest_filter='ScreenshotsE2ETest.*' --gtest_brief=1
ls "$out"/*.png >/dev/null
