#!/usr/bin/env bash
# Builds Ombrexa and runs the daemon in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
fi

build=${KVX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/linux/kvx-client-daemon" ]; then
  exec "$build/linux/kvx-client-daemon" -e "$@"
fi
echo "kvx-client-daemon is not built yet: the libraries, tests and tools were built in $build/."
