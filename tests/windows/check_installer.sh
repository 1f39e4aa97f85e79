#!/usr/bin/env bash
# The installer as a user runs it, silently, into a Windows of its own (a fresh wine prefix): the
# program lands in the user's programs folder and starts from there; the Start menu and "Send to"
# entries, "Open with" and the entry to uninstall are there; the uninstaller then leaves no file
# and no key of the program behind.
set -euo pipefail
installer=$1
[ -e "$installer" ] || { echo "SKIP: no installer built (Debian's nsis makes it)"; exit 77; }
here=$(mktemp -d)
cleanup() { WINEPREFIX="$here/prefix" wineserver -k 2>/dev/null || true; rm -rf "$here"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# A step that fails on its own says which, rather than ending the check without a word.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (exit $?)"' ERR
unset WINEPATH DISPLAY
# Wine's menu builder off, and the desktop's own folders in the check's: nothing of the installer's
# Start menu may reach the developer's Linux menu.
export WINEDEBUG=-all WINEPREFIX="$here/prefix" WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_DATA_HOME="$here/xdg-data" XDG_CONFIG_HOME="$here/xdg-config"
linux_menu="${HOME:-/root}/.local/share/applications/wine"
menu_before=$(find "$linux_menu" -type f 2>/dev/null | sort || true)
wine wineboot --init >/dev/null 2>&1
wineserver -w
user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
profile="$WINEPREFIX/drive_c/users/$user"
programs="$profile/AppData/Local/Programs/Tarmina"
start="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Тармина.lnk"
sendto="$profile/AppData/Roaming/Microsoft/Windows/SendTo/Тармина.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarmina'
app='HKCU\Software\Classes\Applications\tarmina.exe'

# The keys above the installer's that the system had already: they stay, and only they.
applications_before=$(wine reg query 'HKCU\Software\Classes\Applications' >/dev/null 2>&1 && echo there || echo absent)

wine "$installer" /S </dev/null >/dev/null 2>&1
wineserver -w
[ -e "$programs/tarmina.exe" ] || fail "no tarmina.exe in $programs"
[ -e "$programs/platforms/qwindows.dll" ] || fail "no platform plugin installed"
version=$(wine "$programs/tarmina.exe" --version </dev/null 2>/dev/null | tr -d '\r')
[[ $version == "Тармина "[0-9]* ]] || fail "the installed program printed '$version'"
echo "installed, --version: $version"
[ -e "$start" ] || fail "no Start menu entry"
[ -e "$sendto" ] || fail "no Send to entry"
# Each query read whole: grep -q stopping early would kill wine's output with SIGPIPE under pipefail.
said=$(wine reg query "$key" /v UninstallString 2>/dev/null || true)
grep -q 'uninstall.exe' <<<"$said" || fail "no uninstall entry"
said=$(wine reg query "$app\\shell\\open\\command" 2>/dev/null || true)
grep -q 'tarmina.exe" "%1"' <<<"$said" || fail "no Open with command"
wine reg query "$app\\SupportedTypes" /v .iso >/dev/null 2>&1 || fail "no .iso among the supported types"
# What puts it into a type's "Open with" menu: its ProgID under the type, and the ProgID's command.
wine reg query 'HKCU\Software\Classes\.iso\OpenWithProgids' /v Tarmina.File >/dev/null 2>&1 ||
  fail "Тармина is not among .iso's OpenWithProgids"
said=$(wine reg query 'HKCU\Software\Classes\Tarmina.File\shell\open\command' 2>/dev/null || true)
grep -q 'tarmina.exe" "%1"' <<<"$said" || fail "no command under the ProgID"
# "Apps" shows a size: the installed files' KiB, more than the program alone.
size=$(wine reg query "$key" /v EstimatedSize 2>/dev/null | tr -d '\r' | awk '/EstimatedSize/ {print $3}')
[ -n "$size" ] && [ $((size)) -gt 1024 ] || fail "no EstimatedSize in the uninstall entry (got '$size')"
# Both shortcuts start in the install folder (a shortcut's working folder is stored in UTF-16).
for link in "$start" "$sendto"; do
  folders=$(strings -el "$link" | grep -i 'Programs\\Tarmina' || true)
  grep -qi 'translations' <<<"$folders" && fail "$(basename "$link") starts in the translations folder"
  grep -qiE 'Programs\\Tarmina$' <<<"$folders" || fail "$(basename "$link") has no working folder in the install folder: $folders"
  # Its description, in UTF-16 at either byte alignment.
  text=$({ iconv -f UTF-16LE -t UTF-8 -c <"$link"; tail -c +2 "$link" | iconv -f UTF-16LE -t UTF-8 -c; } 2>/dev/null | tr -d '\0' || true)
  grep -q 'Разрезает файл на части' <<<"$text" || fail "$(basename "$link") has no description"
done
echo "Start menu, Send to (both starting in the install folder), Open with and the uninstall entry ($((size)) KiB) are there"

# While the program runs, the uninstaller takes nothing away and says it failed. The window needs
# a display: a server of the check's own, which wine's desktop process takes once restarted.
if command -v Xvfb >/dev/null; then
wineserver -k 2>/dev/null || true
number="$here/display"
Xvfb -displayfd 3 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$number")
wine "$programs/tarmina.exe" </dev/null >/dev/null 2>&1 &
running=$!
# Wine's tasklist lists nothing: the process is looked for as Linux sees it.
for _ in $(seq 150); do
  pgrep -f 'Programs/Tarmina/tarmina.exe' >/dev/null && break
  sleep 0.2
done
pgrep -f 'Programs/Tarmina/tarmina.exe' >/dev/null || fail "the installed program did not start"
sleep 2
# uninstall.exe runs a copy of itself from the temporary folder (Au_.exe) and does not wait for it.
wine "$programs/uninstall.exe" /S </dev/null >/dev/null 2>&1 || true
for _ in $(seq 150); do
  pgrep -f 'Au_.exe' >/dev/null || break
  sleep 0.2
done
[ -e "$programs/tarmina.exe" ] && [ -e "$programs/uninstall.exe" ] || fail "the uninstaller took files of the running program"
[ -e "$start" ] && [ -e "$sendto" ] || fail "the uninstaller took the shortcuts while the program ran"
wine reg query "$key" /v UninstallString >/dev/null 2>&1 || fail "the uninstall entry went while the program ran"
pkill -f 'Programs/Tarmina/tarmina.exe' || true
wait "$running" 2>/dev/null || true
echo "the uninstaller refused while the program ran, and kept everything"
wineserver -w
unset DISPLAY
else
  echo "note: no Xvfb, so no run of the uninstaller while the program runs"
fi

wine "$programs/uninstall.exe" /S </dev/null >/dev/null 2>&1
wineserver -w
[ ! -e "$programs" ] || fail "left behind: $(cd "$programs" && find . | tr '\n' ' ')"
[ ! -e "$start" ] && [ ! -e "$sendto" ] || fail "a shortcut was left behind"
if grep -qi -e 'tarmina' "$WINEPREFIX/user.reg"; then
  fail "keys left behind: $(grep -i -m 5 'tarmina' "$WINEPREFIX/user.reg")"
fi
applications_after=$(wine reg query 'HKCU\Software\Classes\Applications' >/dev/null 2>&1 && echo there || echo absent)
[ "$applications_after" = "$applications_before" ] ||
  fail "Classes\Applications was $applications_before before the install and is $applications_after after the uninstall"
echo "uninstalled: no file and no key left"
[ -z "$(find "$here/xdg-data" "$here/xdg-config" -type f 2>/dev/null)" ] || fail "wine wrote menu entries: $(find "$here/xdg-data" -type f)"
[ "$(find "$linux_menu" -type f 2>/dev/null | sort || true)" = "$menu_before" ] || fail "the user's Linux menu changed under $linux_menu"
