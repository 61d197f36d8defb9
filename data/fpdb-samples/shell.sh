#!/bin/sh
# Rotate and compress log files.
set -eu

LOG_DIR=${LOG_DIR:-/var/log/app}
KEEP=${KEEP:-7}
VERBOSE=0

usage() {
    echo "usage: $0 [-v] [-k count] [dir]" >&2
    exit 2
}

log() {
    if [ "$VERBOSE" -eq 1 ]; then
        echo "$(date '+%F %T') $*"
    fi
}

while getopts "vk:h" opt; do
    case "$opt" in
        v) VERBOSE=1 ;;
        k) KEEP="$OPTARG" ;;
        h|*) usage ;;
    esac
done
shift $((OPTIND - 1))

if [ $# -gt 0 ]; then
    LOG_DIR="$1"
fi

if [ ! -d "$LOG_DIR" ]; then
    echo "no such directory: $LOG_DIR" >&2
    exit 1
fi

cd "$LOG_DIR" || exit 1

for f in *.log; do
    [ -f "$f" ] || continue
    i=$KEEP
    while [ "$i" -gt 1 ]; do
        prev=$((i - 1))
        if [ -f "$f.$prev.gz" ]; then
            mv -f "$f.$prev.gz" "$f.$i.gz"
            log "moved $f.$prev.gz to $f.$i.gz"
        fi
        i=$prev
    done
    cp -p "$f" "$f.1" && : > "$f"
    gzip -9 "$f.1"
    log "rotated $f"
done

count=$(ls -1 ./*.gz 2>/dev/null | wc -l)
size=$(du -sk . | awk '{print $1}')
echo "archives: $count, size: ${size}k"

find . -name '*.gz' -mtime +"$KEEP" -print | while read -r old; do
    rm -f -- "$old"
    log "removed $old"
done

if command -v systemctl >/dev/null 2>&1; then
    systemctl kill -s HUP app.service || true
elif [ -f /var/run/app.pid ]; then
    kill -HUP "$(cat /var/run/app.pid)" 2>/dev/null || true
fi

for user in $(cut -d: -f1 /etc/passwd | head -n 5); do
    home=$(getent passwd "$user" | cut -d: -f6)
    test -n "$home" && echo "$user $home"
done | sort -k2 > /tmp/homes.$$
trap 'rm -f /tmp/homes.$$' EXIT INT TERM
grep -q root /tmp/homes.$$ && echo ok
exit 0
