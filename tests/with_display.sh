#!/bin/sh
# Runs its arguments on a display of their own: a fresh virtual X server, a private D-Bus
# session (the accessibility bus is started from it on demand) and empty home, data,
# config and runtime folders, so GUI tests neither need nor touch the user's desktop.
set -u

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kicklet-display.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=0
export GTK_A11Y=atspi
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SESSION_MANAGER

# Runs started side by side look for a free display number from different places: two
# servers racing for one number can briefly take each other's socket. The command starts
# once the display answers with this run's credentials. -noreset: by default the server resets
# when its last client leaves, and a program started during that reset cannot open the display.
first=$((100 + $$ % 400 * 2))
xvfb-run -a -n "$first" -s "-screen 0 ${KICKLET_SCREEN_SIZE:-1400x900x24} -noreset" sh -c '
  tries=0
  until xdotool getdisplaygeometry >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      echo "with_display.sh: display $DISPLAY does not answer" >&2
      exit 1
    fi
    sleep 0.1
  done
  exec dbus-run-session -- "$@"' with_display "$@" </dev/null
