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
# The update scenario runs the end-to-end build's module against an update server it plays.
export KICKLET_E2E_MODULE="${KICKLET_E2E_MODULE:-$root/build/tests/e2e/update-module/libkicklet_app.so}"
export KICKLET_E2E_UPDATE_DIR="${KICKLET_E2E_UPDATE_DIR:-$root/build/tests/e2e/update-server}"
export KICKLET_E2E_CERTIFICATES="${KICKLET_E2E_CERTIFICATES:-$root/build/tests/certificates}"
export PYTHONDONTWRITEBYTECODE=1
# Wide enough for the widest window a scenario asks for (1600 px).
export KICKLET_SCREEN_SIZE="${KICKLET_SCREEN_SIZE:-1700x1000x24}"
exec "$root/tests/with_display.sh" sh -c '
  openbox >/dev/null 2>&1 &
  sleep 0.5
  exec /usr/bin/python3 "$0" "$@"' "$root/tools/screenshots.py" "$@"
