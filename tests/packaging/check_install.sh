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
# "Open with": GLib lists the entry for what people cut, each file typed as GLib types it from its
# name and content (shared-mime-info's names), once the desktop database is made as the package's
# trigger and make install make it.
if command -v gio >/dev/null && command -v update-desktop-database >/dev/null; then
  update-desktop-database "$root/share/applications"
  files="$stage/files"
  mkdir -p "$files"
  for name in setup.exe setup.msi disk.iso disk.img film.mkv film.mp4 a.zip a.7z a.rar a.tar.gz 0_film.bin unknown; do
    printf '\000\001\377\376\200' >"$files/$name"
  done
  for file in "$files"/*; do
    type=$(gio info -a standard::content-type "$file" | sed -n 's/.*standard::content-type: //p')
    [ -n "$type" ] || fail "GLib gives no type for $(basename "$file")"
    listed=$(PATH="$root/bin:$PATH" XDG_DATA_DIRS="$root/share:/usr/share" XDG_DATA_HOME="$stage/data" \
             XDG_CONFIG_HOME="$stage/config" gio mime "$type" 2>&1 | sed -n '/^Registered applications:/,/^[A-Z]/p')
    grep -q 'org.tarmina.Tarmina.desktop' <<<"$listed" || fail "GLib does not offer the program for $(basename "$file") ($type)"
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
