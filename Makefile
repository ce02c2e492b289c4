# Front door. `make run` and `make test` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DQUILLET_WERROR=ON
endif

.PHONY: all deps configure build run test test-windows dist-windows package install bench bench-corpus faults fuzz clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the two programs: tests, benchmarks and fuzz targets wait for `make test`.
# The build speaks only when it fails, so the program's own output comes first.
run: deps configure
	@cmake --build $(BUILD) -j $(JOBS) --target quillet quillet-cli > $(BUILD)/run-build.log 2>&1 \
	  || { cat $(BUILD)/run-build.log; exit 1; }
	@bash scripts/run-quillet $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# quillet-cli_<version>_<arch>.deb and quillet_<version>_<arch>.deb in $(BUILD),
# installing into /usr. Only what the packages hold is built.
package: deps configure
	@bash scripts/install-deps packaging
	cmake --build $(BUILD) -j $(JOBS) --target quillet quillet-cli quillet_packaging_files
	cd $(BUILD) && cpack -G DEB

# Into CMAKE_INSTALL_PREFIX (default /usr/local); PREFIX=... and DESTDIR=... work.
install: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target quillet quillet-cli quillet_packaging_files
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# The Windows build, cross-compiled with MinGW-w64, its tests run under Wine.
# The desktop program is built against Qt for MinGW, which windows/build-qt
# builds from Debian's source once (about half an hour on two cores) into
# ~/.cache/quillet; without it only the engine and quillet-cli.exe are, and
# the run says so (QUILLET_WINDOWS_DESKTOP=required makes that a failure).
WINDOWS_BUILD ?= build-windows
# The Linux quillet-cli is built too: the Windows programs must match it byte for byte.
test-windows: deps configure
	@bash scripts/install-deps windows
	cmake --build $(BUILD) -j $(JOBS) --target quillet-cli
	CMAKE_FLAGS="$(CMAKE_FLAGS) -DQUILLET_LINUX_CLI=$(abspath $(BUILD))/quillet-cli" \
	  bash windows/test-windows $(WINDOWS_BUILD) $(JOBS)

# One zip for Windows, once its tests have passed under Wine:
# $(WINDOWS_BUILD)/Quillet-<version>-windows-x64.zip.
dist-windows: export QUILLET_WINDOWS_DESKTOP = required
dist-windows: test-windows
	cmake --build $(WINDOWS_BUILD) --target quillet_dist_zip

bench: build
	@bash bench/run $(BUILD)

# Third-party corpora against cp -r and sed, then one big page against its
# yardsticks; installs the corpora when missing.
bench-corpus: build
	@bash scripts/install-deps corpus gui
	@bash bench/corpus/run $(BUILD)
	@bash bench/bigpage/run $(BUILD)

# The long fault runs (kills, injected errors, full disk, bad entries).
faults: build
	@bash tests/faults/run-all $(BUILD)

# libFuzzer targets, built with clang in their own folder. FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	@bash scripts/install-deps fuzz
	@bash fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
