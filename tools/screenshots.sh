#!/bin/sh
# Photographs every screen and dialog of the built program under a virtual display with a
# window manager, light and dark: ./tools/screenshots.sh [output folder] [scenario...]
# Build first (./dev.sh test or cmake --build build). Open the pictures and look.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots}")
[ $# -gt 0 ] && shift
mkdir -p "$out"
export KICKLET_BUNDLE_DIR="${KICKLET_BUNDLE_DIR:-$root/build/bundle}"
export KICKLET_SCREENSHOTS="$out"
export PYTHONDONTWRITEBYTECODE=1
exec "$root/tests/with_display.sh" sh -c '
  openbox >/dev/null 2>&1 &
  sleep 0.5
  exec /usr/bin/python3 "$0" "$@"' "$root/tools/screenshots.py" "$@"
