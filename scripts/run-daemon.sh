#!/usr/bin/env bash
# Builds the daemon, the setup tool, the notifier and the data files (nothing
# else), installs them under /opt/quorvex (as root; `cmake --install`,
# components "daemon", "notifier" and "state"; the notifier's autostart entry
# goes to /etc/xdg/autostart) and runs the installed daemon in the
# foreground. Run it again after a change: what changed is built and
# installed again.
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
notifier=/opt/quorvex/bin/kvx-client
options=/opt/quorvex/share/apps/kvx-client/options.ini
log=/var/log/kvx-client/kvx_client_daemon_append.log

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "Configuring the build in $build (the first time takes a minute or so)"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
echo "Building kvx-client-daemon, kvx_netdlp_setup and kvx-client in $build"
cmake --build "$build" -j "${KVX_JOBS:-$(nproc)}" --target kvx-client-daemon kvx_netdlp_setup kvx-client

# A daemon still running (an earlier run, or the package's unit) is stopped
# first: its program file is about to be replaced, and only one may run.
if [ -S /var/run/kvx-client-daemon.ctl ] && [ -x "$daemon" ]; then
  echo "Stopping the running kvx-client-daemon"
  "$daemon" -t || true
fi
cmake --install "$build" --component daemon
cmake --install "$build" --component notifier
cmake --install "$build" --component state

# The last value of option $1; empty when the file or the option is missing.
option() {
  [ -r "$options" ] || return 0
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$options" | tail -n 1
}
server=$(option ws_server)
port=$(option ws_port)
console=$(option ws_server_mmc)
console_port=$(option ws_port_mmc)
where="none set"
[ -n "$server" ] && where="$server:${port:-443}"
cat <<EOF

kvx-client-daemon runs in the foreground (stop it with Ctrl-C, or with
$daemon -t from another terminal); log: $log
Management server: $where
EOF
if [ -n "$console" ]; then
  cat <<EOF
Management console: $console:${console_port:-443} (asked first at every registration; its
answer rewrites ws_server and ws_port, so to change servers edit ws_server_mmc and ws_port_mmc)
EOF
fi
cat <<EOF
To choose a server, stop the daemon and set in $options
(one key=value a line):
  ws_server=HOST                  the management console: the first address the daemon asks
  ws_port=443                     its HTTPS port
  ws_cafile=/path/to/ca.pem       CA bundle of a server with a private CA (optional)
The daemon rewrites this file when it stops, so edit it only while it is stopped.
The tray notifier starts at the next desktop login (/etc/xdg/autostart); to start it
now, run $notifier as the logged-in user in the desktop session.

EOF
exec "$daemon" -e "$@"
