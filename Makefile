# Front door. `make run` and `make test` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DQUILLET_WERROR=ON
endif

.PHONY: all deps configure build run test bench bench-corpus faults fuzz clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the two programs: tests, benchmarks and fuzz targets wait for `make test`.
run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target quillet quillet-cli
	@bash scripts/run-quillet $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@bash bench/run $(BUILD)

# Third-party corpora against cp -r and sed; installs the corpora when missing.
bench-corpus: build
	@bash scripts/install-deps corpus gui
	@bash bench/corpus/run $(BUILD)

# The long fault runs (kills, injected errors, full disk, bad entries).
faults: build
	@bash tests/faults/run-all $(BUILD)

# libFuzzer targets, built with clang in their own folder. FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 60
fuzz: deps
	@bash scripts/install-deps fuzz
	@bash fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
