#!/usr/bin/env bash
# Kicklet's developer entry point.
#   ./dev.sh run [file.kxl]   install what is missing, build, open the app (examples/demo.kxl)
#   ./dev.sh test             install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")"

build() {
  ./scripts/setup.sh
  cmake -S . -B "$1" -G Ninja "${@:2}" >/dev/null
  cmake --build "$1"
}

case "${1:-}" in
  run)
    build build
    exec ./build/bundle/kicklet "${2:-examples/demo.kxl}"
    ;;
  test)
    build build
    # GUI tests start their own Xvfb and D-Bus session when needed.
    ctest --test-dir build --output-on-failure -j2
    ;;
  *)
    echo "usage: ./dev.sh run [file.kxl] | ./dev.sh test" >&2
    exit 2
    ;;
esac
