#!/usr/bin/env bash
# Prints one line per entry of the system paths that the product or its tests
# may write: type, mode, size, modification time and path, sorted. The test
# script compares a listing taken before the suite with one taken after it.
#
# While a kvx-client-daemon of this machine runs (one outside the caller's
# mount namespaces is the product installed here), the entries below its
# own folders are listed without size and time, and its databases' journal
# files are left out: that daemon writes them whenever it likes.
set -euo pipefail

paths=(/etc/cups /media /home /Users /opt/quorvex /var/opt/quorvex /var/log/kvx-client /var/tmp
       /etc/xdg/autostart /lib/systemd/system /etc/systemd/system)
own=(/opt/quorvex /var/opt/quorvex /var/log/kvx-client /var/tmp/kvx-client)

# A daemon of this mount namespace runs.
daemon_runs() {
  local self exe pid
  self=$(readlink /proc/self/ns/mnt)
  for pid in $(pgrep -x kvx-client-daem 2>/dev/null || true); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
    [ "${exe%% (deleted)}" = /opt/quorvex/bin/kvx-client-daemon ] || continue
    [ "$(readlink "/proc/$pid/ns/mnt" 2>/dev/null)" = "$self" ] && return 0
  done
  return 1
}

list() {
  local depth=$1
  shift
  # %y type, %m mode, %s size, %T@ modification time, %p path
  find "$@" -mindepth 0 ${depth:+-maxdepth "$depth"} -printf '%y %m %s %T@ %p\n' 2>/dev/null || true
}

{
  for p in "${paths[@]}"; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    list "" "$p"
  done
  # The top two levels of /home (and the folder itself).
  [ -d /home ] && list 2 /home
  for p in /lib/systemd/system/kvx* /etc/systemd/system/kvx* /etc/systemd/system/*/kvx*; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    list "" "$p"
  done
} | {
  if daemon_runs; then
    # Own folders: type, mode and path only; no journals.
    own_pattern=$(printf '%s|' "${own[@]}")
    awk -v re="^(${own_pattern%|})(/|$)" '{
      path = $0
      for (i = 0; i < 4; i++) sub(/^[^ ]* /, "", path)
      if (path ~ re) {
        if (path ~ /-(journal|wal|shm)$/) next
        print $1, $2, "-", "-", path
        next
      }
      print
    }'
  else
    cat
  fi
} | sort -u -k5
