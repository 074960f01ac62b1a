#!/usr/bin/env bash
# Checks the Debian package end to end on this machine (CI runs it as root, after the tests):
# makes it from the built bundle, validates its desktop entry and AppStream metainfo, runs
# lintian (errors fail; the warnings left are explained in the README), installs it with
# dpkg -i, starts it on a virtual display by `gio open` on a launch file, checks that the
# packaged copy left the home folder alone, removes it with dpkg -r and checks that no file
# of it is left behind.
#   scripts/check_package.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
[ "$(id -u)" -eq 0 ] || { echo "check_package: installing the package needs root" >&2; exit 1; }
if dpkg-query -W -f='${Status}' kicklet 2>/dev/null | grep -q "install ok installed"; then
  echo "check_package: kicklet is installed already; remove it first (dpkg -r kicklet)" >&2
  exit 1
fi

version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$build/bundle/manifest.json")
deb=$("$root/tools/make_deb.sh" "$build/bundle" "$version" "$build/deb")
echo "package: $deb"

work=$(mktemp -d)
cleanup() {
  dpkg -r kicklet >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$work/contents"
desktop-file-validate "$work/contents/usr/share/applications/com.ferrow.kicklet.desktop"
appstreamcli validate --no-net "$work/contents/usr/share/metainfo/com.ferrow.kicklet.metainfo.xml"
lintian --fail-on error --tag-display-limit 0 "$deb"

# Caches that dpkg's triggers rebuild from what is installed are not files of the package.
files() {
  find /usr /etc /opt -xdev \( -type f -o -type l \) 2>/dev/null |
    awk '!(/^\/usr\/share\/mime\// && !/^\/usr\/share\/mime\/packages\//)' |
    grep -Ev '/mimeinfo\.cache$|/icon-theme\.cache$|/__pycache__/' | sort || true
}
files >"$work/before"
dpkg -i "$deb"
[ "$(readlink -f /usr/bin/kicklet)" = /usr/lib/kicklet/kicklet ]
[ "$(xdg-mime query default application/x-kicklet 2>/dev/null || true)" != "" ] ||
  echo "note: xdg-mime names no default for application/x-kicklet"

# The packaged program, opened the way a file manager opens a launch file.
"$root/tests/with_display.sh" sh -c '
  set -eu
  mkdir -p "$HOME/project"
  printf "{\"name\": \"Packaged\", \"launch\": [{\"name\": \"Hello\", \"cmd\": \"echo hi\"}]}\n" \
    >"$HOME/project/demo.kxl"
  gio open "$HOME/project/demo.kxl"
  pid=""
  tries=0
  until [ -n "$pid" ] && xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 300 ]; then
      echo "check_package: no window of the packaged program" >&2
      exit 1
    fi
    sleep 0.1
    pid=$(pgrep -n -f "kicklet $HOME/project/demo.kxl" || true)
  done
  # Started through the PATH link, it runs the packaged program.
  [ "$(readlink "/proc/$pid/exe")" = /usr/lib/kicklet/kicklet ]
  echo "window of the packaged program: $(xdotool getwindowname "$(xdotool search --onlyvisible --pid "$pid" | head -n 1)")"
  # A packaged copy neither installs itself nor links itself onto PATH.
  [ ! -e "$HOME/.apps" ] || { echo "check_package: the packaged copy installed itself" >&2; exit 1; }
  [ ! -e "$HOME/.local/bin/kicklet" ] || { echo "check_package: a PATH link was made" >&2; exit 1; }
  kill "$pid"
'

dpkg -r kicklet
files >"$work/after"
if ! diff -u "$work/before" "$work/after"; then
  echo "check_package: files differ after removing the package" >&2
  exit 1
fi
echo "check_package: installed, opened and removed without a trace"
