#!/usr/bin/env bash
# The .deb that make package builds, as Debian's checker reads it: no error, no warning; the
# program in it stripped, its debug information in the -dbgsym package beside it; both manual
# pages name every option the program's --help gives.
set -euo pipefail
build=$1
program=$2
optimized=${3:-optimized}
source=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
command -v lintian >/dev/null || { echo "SKIP: lintian is not installed (make test installs it)"; exit 77; }
command -v cpack >/dev/null || { echo "SKIP: cpack is not on the PATH"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Into a directory of its own, so that make package's files in the build are left alone.
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(ls "$out"/tarmina_*.deb)
ls "$out"/tarmina-dbgsym_*.ddeb >/dev/null 2>&1 || fail "no -dbgsym package beside the .deb"
report=$(lintian --allow-root --pedantic --display-info "$deb" 2>&1) || true
echo "$report"
# At --pedantic nothing at all: no error, warning, information nor pedantic note (but the checked
# buffer calls, which only an optimized build has: the sanitizers' are not).
said=$(grep -E '^[A-Z]: ' <<<"$report" || true)
[ "$optimized" = optimized ] || said=$(grep -v 'hardening-no-fortify-functions' <<<"$said" || true)
if [ -n "$said" ]; then echo "$said"; fail "lintian has something to say of $(basename "$deb")"; fi
# Debian's hardening: the stack guard is in (a function of ours with a buffer has it); the
# sanitizers' builds guard the stack in their own way.
if [ "$optimized" = optimized ]; then
  # Read whole: grep -q would stop at the first match and nm die of SIGPIPE under pipefail.
  symbols=$(nm -D "$program")
  grep -q __stack_chk_fail <<<"$symbols" || fail "the program has no stack protector"
fi

# Each long option --help lists, in both pages (roff writes a minus as \-).
mkdir -p "$out/tree"
dpkg-deb -x "$deb" "$out/tree"
options=$(QT_QPA_PLATFORM=offscreen "$program" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "--help lists no option"
for page in "$out/tree/usr/share/man/man1/tarmina.1.gz" "$out/tree/usr/share/man/ru/man1/tarmina.1.gz"; do
  [ -f "$page" ] || fail "no manual page ${page#"$out/tree"}"
  text=$(zcat "$page")
  for option in $options; do
    grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" <<<"$text" || fail "${page#"$out/tree"} does not name $option"
  done
done
[ "$(zcat "$out/tree/usr/share/man/man1/tarmina.1.gz")" = "$(cat "$source/packaging/linux/tarmina.1")" ] ||
  fail "the English page is not the one in packaging/linux"
echo "the package is Debian's kind"
