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

# What building and running the program needs; the tests' tools and locales come with `make test`
# (and the package's with `make package`), so `make run` installs no more than it uses.
RUN_PACKAGES     := g++ cmake make qt6-base-dev qt6-base-dev-tools libgl-dev fonts-dejavu-core qt6-translations-l10n
TEST_PACKAGES    := fonts-liberation2 appstream desktop-file-utils libglib2.0-bin shared-mime-info python3-gi dpkg-dev lintian xfsprogs e2fsprogs acl fuse3 libfuse3-dev pkgconf xvfb x11-utils libxcb1-dev dbus-daemon locales
PACKAGE_PACKAGES := dpkg-dev
BENCH_PACKAGES   := libxcb1-dev xvfb
WINPACKAGES := g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 ninja-build zip xz-utils unzip nsis librsvg2-bin icoutils
# Root installs; a user installs through sudo where sudo would let them (no password asked, or a
# member of the sudo group). Anyone else is told the one line to run as root.
SUDO       = $(shell if [ "$$(id -u)" = 0 ]; then echo; \
               elif command -v sudo >/dev/null && { [ "$$(id -nG | grep -cwE 'sudo|admin|wheel')" != 0 ] || sudo -n true 2>/dev/null; }; then echo sudo; \
               else echo none; fi)

# What make itself prints is the commands; the build's own lines say where they are.
MAKEFLAGS += --no-print-directory

.PHONY: deps test-deps windows-deps configure configure-tests build packages display run test test-sanitize windows test-windows bench bench-windows install package clean

# Installs the packages of $(1) that are missing, saying which.
define install-missing
	@missing=""; \
	for p in $(1); do \
	  status=$$(dpkg-query -W -f='$${Status}' $$p 2>/dev/null) || true; \
	  [ "$$status" = "install ok installed" ] || missing="$$missing $$p"; \
	done; \
	if [ -z "$$missing" ]; then echo "All needed packages are installed."; \
	elif [ "$(SUDO)" = none ]; then \
	  echo "make: packages are missing and $$(id -un) may not install them; as root, run: apt-get install --no-install-recommends$$missing"; \
	  exit 1; \
	else \
	  echo "Installing missing packages:$$missing"; \
	  export DEBIAN_FRONTEND=noninteractive; \
	  $(SUDO) apt-get install -y --no-install-recommends $$missing </dev/null || \
	  { $(SUDO) apt-get update </dev/null && $(SUDO) apt-get install -y --no-install-recommends $$missing </dev/null; }; \
	fi
endef

# The tests run as the users do, under a Russian locale and one with a decimal comma and a one-byte
# thousands point, besides C.UTF-8.
LOCALES   := ru_RU de_DE

deps:
	$(call install-missing,$(RUN_PACKAGES))

test-deps: deps
	$(call install-missing,$(TEST_PACKAGES))
	@for l in $(LOCALES); do \
	  [ "$$(locale -a 2>/dev/null | grep -cix "$$l.utf8")" != 0 ] && continue; \
	  if [ "$(SUDO)" = none ]; then \
	    echo "make: the locale $$l.UTF-8 is missing and $$(id -un) may not make it; as root, run: localedef -i $$l -c -f UTF-8 $$l.UTF-8"; exit 1; \
	  fi; \
	  echo "Generating the locale $$l.UTF-8"; \
	  $(SUDO) localedef -i $$l -c -f UTF-8 $$l.UTF-8; \
	  [ "$$(locale -a | grep -cix "$$l.utf8")" != 0 ] || { echo "make: cannot generate $$l.UTF-8"; exit 1; }; \
	done

windows-deps: test-deps
	$(call install-missing,$(WINPACKAGES))

CONFIGURE := cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTARMINA_WERROR=ON

$(BUILD)/CMakeCache.txt: | deps
	$(CONFIGURE)

configure: deps $(BUILD)/CMakeCache.txt

# A build that `make run` configured before the tests' tools were installed looks for them again.
configure-tests: test-deps
	$(CONFIGURE)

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

# Then how many rows were skipped and why, whatever the suite's outcome.
test: configure-tests
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && { ctest --output-on-failure -j$(JOBS); status=$$?; \
	  $(CURDIR)/tests/support/skipped.sh Testing/Temporary/LastTest.log; exit $$status; }

# The whole suite, out of tree and in Debug, once with AddressSanitizer and UndefinedBehaviorSanitizer
# (leaks checked), once with ThreadSanitizer. Any report fails it.
test-sanitize: test-deps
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
test-windows: windows configure-tests
	cmake --build $(BUILD) -j$(JOBS) --target tarmina_test_fs
	tests/windows/wine-prefix.sh
	cd $(WINBUILD) && TARMINA_NATIVE_TEST_FS=$(CURDIR)/$(BUILD)/tests/tarmina_test_fs ctest --output-on-failure -j$(JOBS)

bench: deps
	$(call install-missing,$(BENCH_PACKAGES))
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

# What each command installs, one line each: read by the check that `make run` takes no test tool.
packages:
	@echo "run: $(RUN_PACKAGES)"
	@echo "test: $(RUN_PACKAGES) $(TEST_PACKAGES)"
	@echo "package: $(RUN_PACKAGES) $(PACKAGE_PACKAGES)"
	@echo "bench: $(RUN_PACKAGES) $(BENCH_PACKAGES)"

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	$(call install-missing,$(PACKAGE_PACKAGES))
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BENCHDIR) build-asan build-tsan $(WINBUILD)
