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
[ -s "$root/share/icons/hicolor/scalable/apps/org.tarmina.Tarmina.svg" ] || fail "no scalable icon"
png="$root/share/icons/hicolor/48x48/apps/org.tarmina.Tarmina.png"
[ -s "$png" ] || fail "no 48 px icon"
# PNG header: width and height, big-endian, at bytes 16..23.
[ "$(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')" = "0000003000000030" ] || fail "the PNG icon is not 48 x 48"
metainfo="$root/share/metainfo/org.tarmina.Tarmina.metainfo.xml"
[ -f "$metainfo" ] || fail "no metainfo"
appstreamcli validate --no-net "$metainfo" || fail "metainfo does not validate"
echo "installed tree is complete"
