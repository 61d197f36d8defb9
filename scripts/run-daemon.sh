#!/usr/bin/env bash
# Builds the daemon, the setup tool and the data files (nothing else), installs
# them under /opt/quorvex (as root; `cmake --install`, components "daemon" and
# "state") and runs the installed daemon in the foreground. Run it again after
# a change: what changed is built and installed again.
#
#   KVX_BUILD_DIR   build folder (default: build)
#   KVX_JOBS        parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "run-daemon.sh must run as root: it installs under /opt/quorvex and /var" >&2
  exit 1
fi
bash scripts/install-deps.sh

build=${KVX_BUILD_DIR:-build}
daemon=/opt/quorvex/bin/kvx-client-daemon
options=/opt/quorvex/share/apps/kvx-client/options.ini
log=/var/log/kvx-client/kvx_client_daemon_append.log

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${KVX_JOBS:-$(nproc)}" --target kvx-client-daemon kvx_netdlp_setup

# A daemon still running (an earlier run, or the package's unit) is stopped
# first: its program file is about to be replaced, and only one may run.
if [ -S /var/run/kvx-client-daemon.ctl ] && [ -x "$daemon" ]; then
  echo "Stopping the running kvx-client-daemon"
  "$daemon" -t || true
fi
cmake --install "$build" --component daemon
cmake --install "$build" --component state

server=$(sed -n 's/^ws_server=//p' "$options" 2>/dev/null || true)
cat <<EOF

kvx-client-daemon runs in the foreground (stop it with Ctrl-C); log: $log
Management server: ${server:-none set}. To choose one, stop the daemon and set in
$options (one key=value a line):
  ws_server=HOST                  host name of the management server
  ws_port=443                     its HTTPS port
  ws_command=ws/webservice.php    path of its web service
  ws_cafile=/path/to/ca.pem       CA bundle of a server with a private CA (optional)
The daemon rewrites this file when it stops, so edit it only while it is stopped.

EOF
exec "$daemon" -e "$@"
