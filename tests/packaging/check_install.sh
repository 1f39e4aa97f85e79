#!/usr/bin/env bash
# A DESTDIR install holds the binary, the desktop entry, the icons and valid metainfo.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
fail() { echo "FAIL: $*"; exit 1; }
[ -x "$root/bin/tarmina" ] || fail "no executable bin/tarmina"
desktop="$root/share/applications/org.tarmina.Tarmina.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx 'Name=Тармина' "$desktop" || fail "desktop entry without Name=Тармина"
grep -qx 'Categories=Utility;' "$desktop" || fail "desktop entry without Categories=Utility;"
grep -q '^Comment\[ru\]=' "$desktop" || fail "desktop entry without a Russian comment"
grep -qx 'Exec=tarmina %F' "$desktop" || fail "desktop entry does not start tarmina with the files"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
# "Open with": GLib lists the entry for an .iso, an .mkv, a .zip and a .bin of no known type, once
# the desktop database is made as the package's trigger and make install make it.
if command -v gio >/dev/null && command -v update-desktop-database >/dev/null; then
  update-desktop-database "$root/share/applications"
  for type in application/x-cd-image video/x-matroska application/zip application/octet-stream; do
    listed=$(PATH="$root/bin:$PATH" XDG_DATA_DIRS="$root/share:/usr/share" XDG_DATA_HOME="$stage/data" \
             XDG_CONFIG_HOME="$stage/config" gio mime "$type" 2>&1 | sed -n '/^Registered applications:/,/^[A-Z]/p')
    grep -q 'org.tarmina.Tarmina.desktop' <<<"$listed" || fail "GLib does not offer the program for $type"
  done
else
  echo "not asked of GLib: gio or update-desktop-database is not installed (libglib2.0-bin, desktop-file-utils)"
fi
[ -s "$root/share/icons/hicolor/scalable/apps/org.tarmina.Tarmina.svg" ] || fail "no scalable icon"
png="$root/share/icons/hicolor/48x48/apps/org.tarmina.Tarmina.png"
[ -s "$png" ] || fail "no 48 px icon"
# PNG header: width and height, big-endian, at bytes 16..23.
[ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = "0000003000000030" ] || fail "the PNG icon is not 48 x 48"
metainfo="$root/share/metainfo/org.tarmina.Tarmina.metainfo.xml"
[ -f "$metainfo" ] || fail "no metainfo"
appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
echo "installed tree is complete"
