#!/usr/bin/env bash
# Installs what Kicklet needs on Debian 12. Idempotent: only missing packages are installed.
#   scripts/setup.sh run   what building and running the program needs
#   scripts/setup.sh       that, and what the tests and benchmarks need
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev nlohmann-json3-dev rapidjson-dev libsqlite3-dev libcurl4-openssl-dev
  # glib-compile-resources, which builds the screens' GtkBuilder files into the library.
  libglib2.0-dev-bin
  libarchive-dev libssl-dev
  # Reading a project's TOML and YAML task files to offer its tasks.
  libtoml11-dev libyaml-cpp-dev
  # Programs the running app starts, and what its window draws with.
  git xdg-utils shared-mime-info desktop-file-utils unzip ca-certificates
  fonts-dejavu-core adwaita-icon-theme librsvg2-common
  # xdg-mime reads the user's MIME database only through `mimetype`; without it, it falls back
  # to `file`, which does not know application/x-kicklet.
  libfile-mimeinfo-perl
)
if [ "${1:-}" != run ]; then
  packages+=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth xdotool dbus-daemon dbus-x11 at-spi2-core python3 python3-gi gir1.2-atspi-2.0
    gir1.2-gtk-3.0 zip openssl
    libx11-dev libxdamage-dev
    # tools/screenshots.sh: a window manager, so dialogs get their frames and places.
    openbox
    # libFuzzer targets (tests/fuzz/run_fuzzers.sh): clang and, named since recommended
    # packages are not installed, its fuzzer runtime.
    clang libclang-rt-14-dev
    # tools/lint.sh and the format check in CI.
    clang-tidy clang-format
    # The Debian package and its checks (tools/make_deb.sh, scripts/check_package.sh):
    # dpkg-shlibdeps, lintian, the AppStream validator, and gio to open a launch file.
    dpkg-dev lintian appstream libglib2.0-bin
    # The Wayland smoke test: a headless compositor.
    weston
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
