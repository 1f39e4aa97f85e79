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
# Never a type's default: beside a player's entry for films and an archive manager's for zip, with
# no mimeapps.list (a plain Xfce or LXQt desktop), GLib gives each file to the other program and
# lists Тармина for no type at all. It is offered instead in the file managers' own menus: Thunar's
# Send To offers an entry for a file whose own type it lists, or for every file where it lists none
# (application/octet-stream there is that one type, not every file as in GLib's type test).
for menu in Thunar/sendto kio/servicemenus file-manager/actions; do
  [ -f "$root/share/$menu/org.tarmina.Tarmina.desktop" ] || fail "no entry in share/$menu"
done
sendto="$root/share/Thunar/sendto/org.tarmina.Tarmina.desktop"
desktop-file-validate "$sendto" || fail "the Send To entry does not validate"
grep -qx 'Exec=tarmina %F' "$sendto" || fail "Send To does not start tarmina with the files"
grep -q '^MimeType=' "$sendto" && fail "Send To lists types: Thunar offers it only for those"
grep -qx 'Exec=tarmina %F' "$root/share/kio/servicemenus/org.tarmina.Tarmina.desktop" || fail "KDE's menu does not start tarmina with the files"
grep -qx 'MimeTypes=all/allfiles;' "$root/share/file-manager/actions/org.tarmina.Tarmina.desktop" || fail "the file manager action is not for every file"
if command -v update-desktop-database >/dev/null && /usr/bin/python3 -c 'from gi.repository import Gio' 2>/dev/null; then
  others="$stage/others/applications"
  mkdir -p "$others"
  printf '[Desktop Entry]\nType=Application\nName=VLC\nExec=vlc %%U\nMimeType=video/x-matroska;video/mp4;\n' >"$others/vlc.desktop"
  printf '[Desktop Entry]\nType=Application\nName=Xarchiver\nExec=xarchiver %%f\nMimeType=application/zip;application/x-7z-compressed;\n' >"$others/xarchiver.desktop"
  # GLib hides an entry whose program is not on the PATH.
  mkdir -p "$stage/others/bin"
  printf '#!/bin/sh\n' | tee "$stage/others/bin/vlc" >"$stage/others/bin/xarchiver"
  chmod +x "$stage/others/bin/vlc" "$stage/others/bin/xarchiver"
  update-desktop-database "$root/share/applications"
  update-desktop-database "$others"
  files="$stage/files"
  mkdir -p "$files"
  for name in film.mkv film.mp4 a.zip a.7z setup.exe disk.iso a.tar.gz 0_film.bin unknown; do
    printf '\000\001\377\376\200' >"$files/$name"
  done
  PATH="$root/bin:$stage/others/bin:$PATH" XDG_DATA_DIRS="$root/share:$stage/others:/usr/share" XDG_DATA_HOME="$stage/data" \
  XDG_CONFIG_HOME="$stage/config" XDG_CONFIG_DIRS="$stage/config-dirs" /usr/bin/python3 - "$files" <<'PY' || fail "GLib makes Тармина a default"
import os, sys
from gi.repository import Gio
ours = "org.tarmina.Tarmina.desktop"
expected = {"film.mkv": "vlc.desktop", "film.mp4": "vlc.desktop", "a.zip": "xarchiver.desktop", "a.7z": "xarchiver.desktop"}
ok = True
for name in sorted(os.listdir(sys.argv[1])):
    path = os.path.join(sys.argv[1], name)
    kind = Gio.File.new_for_path(path).query_info("standard::content-type", 0, None).get_content_type()
    default = Gio.AppInfo.get_default_for_type(kind, False)
    default = default.get_id() if default else None
    listed = [a.get_id() for a in Gio.AppInfo.get_all_for_type(kind)]
    if default != expected.get(name) or ours in listed:
        print(f"{name} ({kind}): default {default}, listed {listed}")
        ok = False
sys.exit(0 if ok else 1)
PY
else
  echo "not asked of GLib: update-desktop-database or Python's GLib is not installed (desktop-file-utils, python3-gi)"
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
