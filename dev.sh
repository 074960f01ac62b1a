#!/usr/bin/env bash
# Kicklet's developer entry point.
#   ./dev.sh run [file.kxl]   install what running needs, build the program, open it
#                             (examples/demo.kxl)
#   ./dev.sh test             install what is missing, build everything, run every test
set -euo pipefail
cd "$(dirname "$0")"

configure() {
  cmake -S . -B build -G Ninja "$@" >/dev/null
}

case "${1:-}" in
  run)
    ./scripts/setup.sh run
    configure -DKICKLET_TESTS=OFF -DKICKLET_BENCH=OFF
    cmake --build build --target kicklet kicklet_bundle_files
    exec ./build/bundle/kicklet "${2:-examples/demo.kxl}"
    ;;
  test)
    ./scripts/setup.sh
    configure -DKICKLET_TESTS=ON -DKICKLET_BENCH=ON
    cmake --build build
    # GUI tests start their own Xvfb and D-Bus session when needed. They drive a real X server
    # and window layout, and once in a while one fails on a busy machine and passes alone: it
    # gets one more try, and a failed first try still prints its output above the verdict.
    ctest --test-dir build --output-on-failure -j2 -LE gui
    ctest --test-dir build --output-on-failure -j2 -L gui --repeat until-pass:2
    ;;
  *)
    echo "usage: ./dev.sh run [file.kxl] | ./dev.sh test" >&2
    exit 2
    ;;
esac
