#!/usr/bin/env bash
# Builds Qt's Core, Gui, Widgets and Test for 64-bit Windows with mingw-w64, from Debian's own
# qt6-base source of the very version installed on this machine (the cross build runs the host's
# moc, rcc and uic, which must match), and installs it into PREFIX. Done once: a PREFIX that holds
# a finished build of this version is left as it is.
#
#   build-qt.sh PREFIX
set -euo pipefail
prefix=$1
here=$(cd "$(dirname "$0")" && pwd)
version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
stamp="$prefix/.tarmina-qt-$version"
[ -e "$stamp" ] && { echo "Qt $version for Windows is in $prefix already."; exit 0; }
sudo=$([ "$(id -u)" = 0 ] || echo sudo)
jobs=${JOBS:-$(nproc)}

# The source and the build sit beside the prefix until the build is installed, so a run that
# was cut short goes on where it stopped.
work="$prefix.work"
mkdir -p "$work"

# A source entry for each of the machine's own binary entries, given to apt for these two
# commands only: the machine's apt configuration stays as it was.
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache" "$work/src"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/parts/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >"$work/apt/parts/$(basename "$f" .list).list"
done
apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/parts"
     -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
chmod -R a+rwX "$work/apt" "$work/src"
if [ ! -d "$work/src/qtbase" ]; then
  echo "Fetching Debian's qt6-base $version source"
  $sudo apt-get "${apt[@]}" update </dev/null >/dev/null
  (cd "$work/src" && $sudo apt-get "${apt[@]}" source --download-only "qt6-base=$version" </dev/null >/dev/null)
  (cd "$work/src" && dpkg-source -x --no-check ./*.dsc qtbase.part >/dev/null && mv qtbase.part qtbase)
fi
# Qt keeps the toolchain's path for those that build against it: a copy of its own, beside it.
mkdir -p "$prefix"
cp "$here/mingw-toolchain.cmake" "$prefix/mingw-toolchain.cmake"

# Core, Gui, Widgets and Test, the windows platform plugin and style; the libraries Windows lacks
# come bundled. Direct2D is off, and DirectWrite 3 with it, or the platform plugin does not link;
# tablet events are off, since Debian's source leaves out the Wintab header they are built on.
mkdir -p "$work/build"
cd "$work/build"
[ -e build.ninja ] || {
echo "Configuring Qt $version for Windows into $prefix"
"$work/src/qtbase/configure" -prefix "$prefix" -release -opensource -confirm-license \
  -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
  -qt-host-path /usr -nomake tests -nomake examples \
  -no-dbus -no-opengl -no-feature-sql -no-feature-network -no-feature-directwrite3 -no-feature-tabletevent -no-icu -no-zstd \
  -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre \
  -- -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-toolchain.cmake" \
     -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake >configure.log 2>&1 ||
  { tail -40 configure.log; rm -f build.ninja; exit 1; }
}
echo "Building Qt for Windows with $jobs jobs (about 22 minutes with 2, 10 with 15)"
cmake --build . --parallel "$jobs" >build.log 2>&1 || { grep -m20 -B5 -i 'error' build.log; tail -20 build.log; exit 1; }
cmake --install . >install.log 2>&1 || { tail -20 install.log; exit 1; }
touch "$stamp"
cd /
rm -rf "$work"
echo "Qt $version for Windows installed in $prefix"
