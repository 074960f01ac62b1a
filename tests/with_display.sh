#!/usr/bin/env bash
# Runs a GUI test under its own X server and D-Bus session when no display is set.
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- "$@"
