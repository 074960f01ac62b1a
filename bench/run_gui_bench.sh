#!/usr/bin/env bash
# Runs one of the display benchmarks on a private Xvfb display with its own session bus.
#   bench/run_gui_bench.sh startup [runs]   start-up against the one-window program
#   bench/run_gui_bench.sh runner [runs]    200 MB through the running dialog
#   bench/run_gui_bench.sh history [runs]   10,000-entry history side list
# BUILD names the build folder (default: build). The display number is taken from DISPLAY_NUM
# (default 177) and must be free.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build}
which=${1:?startup, runner or history}
runs=${2:-}
num=${DISPLAY_NUM:-177}

Xvfb ":$num" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$num" ] && break; sleep 0.1; done
export DISPLAY=":$num"

case "$which" in
  startup)
    # The references first (an empty window, then a label, an icon button and a spinner),
    # Kicklet as an installed copy (so no install question is measured), then the programs a
    # user would compare it with, where they are installed.
    subjects=(-p "minimal=$build/bench/minimal_window" -p "label_icon=$build/bench/label_icon_window"
      -p "kicklet=$build/bundle/kicklet $here/examples/demo.kxl"
      -i "kicklet=$build/bundle/manifest.json")
    for other in gedit mousepad xfce4-terminal lxterminal; do
      if command -v "$other" >/dev/null; then subjects+=(-p "$other=$other"); fi
    done
    dbus-run-session -- "$build/bench/startup_bench" -n "${runs:-15}" "${subjects[@]}" ;;
  runner)
    dbus-run-session -- "$build/bench/runner_bench" --runs "${runs:-3}" ;;
  history)
    dbus-run-session -- "$build/bench/history_bench" --runs "${runs:-15}" ;;
  *) echo "unknown benchmark: $which" >&2; exit 2 ;;
esac
