#!/usr/bin/env bash
# `make run` installs what the program is built and run with; every tool the tests call comes
# with `make test`. A user who may not install is told the one line to run as root.
set -euo pipefail
source=$1
fail() { echo "FAIL: $*"; exit 1; }
lists=$(make -s -C "$source" packages)
list() { sed -n "s/^$1: //p" <<<"$lists"; }
run=" $(list run) "
test=" $(list test) "
echo "run:$run"
# The packages of the tools that only the tests, the package check or the bench use.
for tool in xvfb x11-utils dbus-daemon lintian dpkg-dev fuse3 libfuse3-dev pkgconf xfsprogs e2fsprogs acl locales \
            appstream desktop-file-utils libglib2.0-bin shared-mime-info python3-gi fonts-liberation2 libxcb1-dev; do
  [[ $run != *" $tool "* ]] || fail "make run installs $tool, which only the tests use"
  [[ $test == *" $tool "* ]] || fail "make test does not install $tool"
done
for needed in g++ cmake make qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core qt6-translations-l10n; do
  [[ $run == *" $needed "* ]] || fail "make run does not install $needed"
done

# Someone with neither root nor sudo: one line, the exact command, and no apt-get tried.
if [ "$(id -u)" = 0 ]; then
  # The Makefile alone, where that user may read it (a clone under /root is not).
  here=$(mktemp -d)
  trap 'rm -rf "$here"' EXIT
  chmod 755 "$here"
  cp "$source/Makefile" "$here/"
  errors=$here/errors
  said=$(cd "$here" && setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
           make -s deps RUN_PACKAGES=tarmina-no-such-package 2>"$errors") &&
    fail "make deps succeeded without the package"
  echo "$said"
  cat "$errors"
  [ "$(wc -l <<<"$said")" = 1 ] || fail "not one line"
  [[ $said == *"as root, run: apt-get install --no-install-recommends tarmina-no-such-package" ]] || fail "no line to run as root"
  # Nothing but make's own word that the target failed: no sudo, no apt-get.
  [ "$(grep -cv '^make\(\[[0-9]*\]\)\?: \*\*\*' "$errors")" = 0 ] || fail "more was said than the line"
else
  echo "the check as a user who may not install needs root (setpriv)"
fi
