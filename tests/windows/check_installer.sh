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
export WINEDEBUG=-all WINEPREFIX="$here/prefix" WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init >/dev/null 2>&1
wineserver -w
user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
profile="$WINEPREFIX/drive_c/users/$user"
programs="$profile/AppData/Local/Programs/Tarmina"
start="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Тармина.lnk"
sendto="$profile/AppData/Roaming/Microsoft/Windows/SendTo/Тармина.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarmina'
app='HKCU\Software\Classes\Applications\tarmina.exe'

wine "$installer" /S </dev/null >/dev/null 2>&1
wineserver -w
[ -e "$programs/tarmina.exe" ] || fail "no tarmina.exe in $programs"
[ -e "$programs/platforms/qwindows.dll" ] || fail "no platform plugin installed"
version=$(wine "$programs/tarmina.exe" --version </dev/null 2>/dev/null | tr -d '\r')
[[ $version == "Тармина "[0-9]* ]] || fail "the installed program printed '$version'"
echo "installed, --version: $version"
[ -e "$start" ] || fail "no Start menu entry"
[ -e "$sendto" ] || fail "no Send to entry"
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' || fail "no uninstall entry"
wine reg query "$app\\shell\\open\\command" 2>/dev/null | grep -q 'tarmina.exe" "%1"' || fail "no Open with command"
wine reg query "$app\\SupportedTypes" /v .iso >/dev/null 2>&1 || fail "no .iso among the supported types"
# "Apps" shows a size: the installed files' KiB, more than the program alone.
size=$(wine reg query "$key" /v EstimatedSize 2>/dev/null | tr -d '\r' | awk '/EstimatedSize/ {print $3}')
[ -n "$size" ] && [ $((size)) -gt 1024 ] || fail "no EstimatedSize in the uninstall entry (got '$size')"
# Both shortcuts start in the install folder (a shortcut's working folder is stored in UTF-16).
for link in "$start" "$sendto"; do
  folders=$(strings -el "$link" | grep -i 'Programs\\Tarmina' || true)
  grep -qi 'translations' <<<"$folders" && fail "$(basename "$link") starts in the translations folder"
  grep -qiE 'Programs\\Tarmina$' <<<"$folders" || fail "$(basename "$link") has no working folder in the install folder: $folders"
done
echo "Start menu, Send to (both starting in the install folder), Open with and the uninstall entry ($((size)) KiB) are there"

wine "$programs/uninstall.exe" /S </dev/null >/dev/null 2>&1
wineserver -w
[ ! -e "$programs" ] || fail "left behind: $(cd "$programs" && find . | tr '\n' ' ')"
[ ! -e "$start" ] && [ ! -e "$sendto" ] || fail "a shortcut was left behind"
if grep -qi -e 'tarmina' "$WINEPREFIX/user.reg"; then
  fail "keys left behind: $(grep -i 'tarmina' "$WINEPREFIX/user.reg" | head -5)"
fi
echo "uninstalled: no file and no key left"
