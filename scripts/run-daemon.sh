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
# The daemon logs only into a log file that already exists.
mkdir -p /var/log/kvx-client
touch /var/log/kvx-client/kvx_client_daemon_append.log
echo "kvx-client-daemon runs in the foreground; log: /var/log/kvx-client/kvx_client_daemon_append.log"
exec "$build/linux/kvx-client-daemon" -e "$@"
