#!/bin/sh
# Runs a test binary under umockdev-wrapper (its tests skip without it).
# The preload comes before a sanitizer runtime, so AddressSanitizer must not
# insist on being first.
ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export ASAN_OPTIONS
if command -v umockdev-wrapper >/dev/null 2>&1; then
  exec umockdev-wrapper "$@"
fi
exec "$@"
