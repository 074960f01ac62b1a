#!/usr/bin/env bash
# Makes the Debian package kicklet_<version>_amd64.deb from the built bundle folder:
#   tools/make_deb.sh <bundle folder> <version> <output folder>
# The bundle goes to /usr/lib/kicklet (a copy there never installs or updates itself),
# /usr/bin/kicklet links to it, and the desktop entry, icon, MIME type, AppStream metainfo,
# manual page and copyright go where Debian looks for them. Depends comes from the binaries
# through dpkg-shlibdeps. The MIME, desktop and icon caches are refreshed by dpkg's triggers.
set -euo pipefail
bundle=$(realpath "$1")
version=$2
out=$(realpath -m "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
packaging=$root/packaging
# Where the AppStream screenshots are published (tools/screenshots.sh takes them).
screenshots=${KICKLET_SCREENSHOT_BASE_URL:-https://updates.example.org/screenshots}

for f in kicklet manifest.json icon.png kicklet-mime.xml lib/libkicklet_app.so lib/libkicklet_update.so; do
  [ -e "$bundle/$f" ] || { echo "make_deb: $bundle/$f is missing; build the bundle first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/kicklet
mkdir -p "$stage/DEBIAN" "$stage/usr/lib" "$stage/usr/bin"

# The bundle as it runs, stripped of what only debugging needs.
cp -a "$bundle" "$stage/usr/lib/kicklet"
find "$stage/usr/lib/kicklet" -type d -exec chmod 0755 {} +
find "$stage/usr/lib/kicklet" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/lib/kicklet/kicklet"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  "$stage/usr/lib/kicklet/kicklet" "$stage/usr/lib/kicklet"/lib/*.so
ln -s ../lib/kicklet/kicklet "$stage/usr/bin/kicklet"

share=$stage/usr/share
install -D -m 0644 "$packaging/com.ferrow.kicklet.desktop" \
  "$share/applications/com.ferrow.kicklet.desktop"
install -D -m 0644 "$bundle/icon.png" "$share/icons/hicolor/128x128/apps/com.ferrow.kicklet.png"
install -D -m 0644 "$bundle/kicklet-mime.xml" "$share/mime/packages/kicklet.xml"
mkdir -p "$share/metainfo"
sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$(date -u +%Y-%m-%d)|" \
  -e "s|@SCREENSHOT_BASE_URL@|$screenshots|" \
  "$packaging/com.ferrow.kicklet.metainfo.xml.in" >"$share/metainfo/com.ferrow.kicklet.metainfo.xml"
install -D -m 0644 "$packaging/copyright" "$share/doc/kicklet/copyright"
mkdir -p "$share/man/man1"
gzip -9n <"$packaging/kicklet.1" >"$share/man/man1/kicklet.1.gz"
# A native package's changelog: this version, made now.
{
  echo "kicklet ($version) stable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- Kicklet developers <kicklet@users.noreply.example.org>  $(date -uR)"
} | gzip -9n >"$share/doc/kicklet/changelog.gz"
chmod 0644 "$share/man/man1/kicklet.1.gz" "$share/doc/kicklet/changelog.gz"

# dpkg-shlibdeps reads a source package's control file; the program's own libraries in
# /usr/lib/kicklet/lib are private and need no package.
mkdir -p "$work/debian"
printf 'Source: kicklet\n\nPackage: kicklet\nArchitecture: amd64\n' >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -l"$stage/usr/lib/kicklet/lib" \
  "$stage/usr/lib/kicklet/kicklet" "$stage/usr/lib/kicklet"/lib/*.so 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }
# What the program starts, beside the libraries it links.
depends="$shlibs, xdg-utils, shared-mime-info"

size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: kicklet
Version: $version
Architecture: amd64
Maintainer: Kicklet developers <kicklet@users.noreply.example.org>
Installed-Size: $size
Depends: $depends
Recommends: git, unzip
Section: devel
Priority: optional
Description: run a project's commands from a small launch file
 Kicklet turns a small per-project JSON launch file (.kxl) into a panel of
 commands. Open a launch file, see the project's commands as rows, and run one
 with a click: it runs through the shell in the file's folder while a dialog
 streams its output. It remembers the launch files you opened and shows each
 project's Git state.
CONTROL
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/kicklet_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
