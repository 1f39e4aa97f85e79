# Front door: installs what is missing, then configures, builds, runs.
BUILD     ?= build
BENCHDIR  ?= build-bench
PREFIX    ?= /usr/local
JOBS      ?= $(shell nproc)
SIZE      ?= 1G
# SIZES=256M,1G measures at those sizes instead of SIZE and a quarter of it; DIR="/mnt/a /mnt/b"
# benches in those directories too, besides /dev/shm and the working directory.
SIZES     ?=
DIR       ?=
# PART=4K splits into parts of that size instead of 64 MiB.
PART      ?=

# Windows: Qt for mingw is built once into WINQT, outside the tree; the program, its tests and its
# zip into WINBUILD.
WINQT     ?= $(HOME)/.cache/tarmina/qt6-mingw
WINBUILD  ?= build-win

PACKAGES  := g++ cmake make qt6-base-dev qt6-base-dev-tools libxcb1-dev qt6-translations-l10n libgl-dev fonts-dejavu-core fonts-liberation2 appstream dpkg-dev xfsprogs e2fsprogs acl xvfb x11-utils desktop-file-utils libglib2.0-bin shared-mime-info libfuse3-dev fuse3 pkgconf lintian python3-gi locales
WINPACKAGES := g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 ninja-build zip xz-utils unzip nsis librsvg2-bin icoutils
SUDO      := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# What make itself prints is the commands; the build's own lines say where they are.
MAKEFLAGS += --no-print-directory

.PHONY: deps windows-deps configure build display run test test-sanitize windows test-windows bench bench-windows install package clean

# Installs the packages of $(1) that are missing, saying which.
define install-missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing missing packages:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  $(SUDO) apt-get install -y --no-install-recommends $$missing </dev/null || \
	  { $(SUDO) apt-get update </dev/null && $(SUDO) apt-get install -y --no-install-recommends $$missing </dev/null; }; \
	else echo "All needed packages are installed."; fi
endef

# The tests run as the users do, under a Russian locale and one with a decimal comma and a one-byte
# thousands point, besides C.UTF-8.
LOCALES   := ru_RU de_DE

deps:
	$(call install-missing,$(PACKAGES))
	@for l in $(LOCALES); do \
	  locale -a 2>/dev/null | grep -qix "$$l.utf8" || { echo "Generating the locale $$l.UTF-8"; \
	    $(SUDO) localedef -i $$l -c -f UTF-8 $$l.UTF-8; \
	    locale -a | grep -qix "$$l.utf8" || { echo "make deps: cannot generate $$l.UTF-8"; exit 1; }; }; \
	done

windows-deps: deps
	$(call install-missing,$(WINPACKAGES))

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTARMINA_WERROR=ON

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The display first: without one there is nothing to build the program for. Then the program
# alone, not the tests.
run: display
	$(MAKE) configure
	cmake --build $(BUILD) -j$(JOBS) --target tarmina
	$(BUILD)/src/ui/tarmina

display:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "make run: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)."; \
	  echo "Тармина is a desktop program: start it from a desktop session, or run 'make test' here."; \
	  exit 1; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The whole suite, out of tree and in Debug, once with AddressSanitizer and UndefinedBehaviorSanitizer
# (leaks checked), once with ThreadSanitizer. Any report fails it.
test-sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARMINA_SANITIZE=address,undefined -DTARMINA_WERROR=ON
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS)
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTARMINA_SANITIZE=thread -DTARMINA_WERROR=ON
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && ctest --output-on-failure -j$(JOBS)

# tarmina.exe and build-win/tarmina-<version>-win64.zip, which runs on Windows with nothing installed.
windows: windows-deps
	JOBS=$(JOBS) packaging/windows/build-qt.sh $(WINQT)
	@# Warnings do not fail this build: mingw's g++ 12 warns at -O3 inside its own libstdc++
	@# (-Wrestrict in char_traits.h, a known false alarm of that version).
	$(WINQT)/bin/qt-cmake -S . -B $(WINBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARMINA_WERROR=OFF
	cmake --build $(WINBUILD) -j$(JOBS)
	cmake --build $(WINBUILD) --target windows-zip windows-installer

# The suite under wine, headless; the wine prefix is made first, once, for all the tests. The
# tests' FUSE file system, built for Linux, gives them the volumes whose close or flush fails
# (mounted for them as root by tests/windows/mounter.sh).
test-windows: windows configure
	cmake --build $(BUILD) -j$(JOBS) --target tarmina_test_fs
	tests/windows/wine-prefix.sh
	cd $(WINBUILD) && TARMINA_NATIVE_TEST_FS=$(CURDIR)/$(BUILD)/tests/tarmina_test_fs ctest --output-on-failure -j$(JOBS)

bench: deps
	cmake -S . -B $(BENCHDIR) -DCMAKE_BUILD_TYPE=Release -DTARMINA_BENCH=ON
	cmake --build $(BENCHDIR) -j$(JOBS) --target tarmina_bench
	cd $(BENCHDIR) && bench/tarmina_bench --size $(SIZE) $(if $(SIZES),--sizes $(SIZES)) $(if $(DIR),--dirs "$(DIR)") $(if $(PART),--part $(PART))

# The Windows build's split and join under wine against copy /b, at SIZE (1 GiB) in parts of PART
# (64 MiB).
bench-windows: windows
	tests/windows/wine-prefix.sh
	cmake -DTARMINA_BENCH=ON $(WINBUILD) >/dev/null
	cmake --build $(WINBUILD) -j$(JOBS) --target tarmina_bench_windows
	TARMINA_WINE_DLLS="$$(cat $(WINBUILD)/wine-dlls.txt)" tests/windows/wine-run.sh --plain \
	  $(CURDIR)/$(WINBUILD)/tarmina_bench_windows.exe --size $(SIZE) $(if $(ROUNDS),--rounds $(ROUNDS)) --part $(if $(PART),$(PART),64M) \
	  --dir Z:$(CURDIR)/$(WINBUILD) --out Z:$(CURDIR)/$(WINBUILD)/bench-windows.txt >/dev/null
	@cat $(WINBUILD)/bench-windows.txt

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BENCHDIR) build-asan build-tsan $(WINBUILD)
