# Set-up and entry points. `make test` and `make demo` work on a fresh Debian machine.
#   make build     the brisko program only (what `make demo` runs)
#   make test      everything, tests included, then runs the tests
#   make sanitize  the program and its tests with ASan and UBSan (build-sanitize), then runs the tests
#   make fuzz      the fuzz targets with clang and libFuzzer (build-fuzz), each for FUZZ_TIME seconds
#   make dev       a developer's build folder (build-dev), made once and rebuilt by each call
BUILD ?= build
JOBS  ?= $(shell nproc)
# Tests spend most of their time waiting on the processes they start (git, brisko, the
# fakes, their servers), so five run at once per build job: on two cores the suite took
# 60 s with six at once and 46 s with ten, and more at once gained nothing.
TEST_JOBS ?= $(shell expr 5 \* $(JOBS))
CMAKE_FLAGS ?=
SANITIZE_BUILD ?= build-sanitize
# A developer's own build folder compiles each of the program's files on its own and the
# tests in pairs, so an edit recompiles one unit and relinks, where `make test` recompiles
# the edited file's whole component; ccache serves the units an edit leaves alone.
# DEV_TARGETS limits a rebuild (`make dev DEV_TARGETS=brisko`).
DEV_BUILD ?= build-dev
DEV_FLAGS ?= -DBRISKO_UNITY=OFF -DBRISKO_TEST_UNITY_BATCH=2
DEV_TARGETS ?=

.PHONY: all deps configure build test demo sanitize bench fuzz dev clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brisko

# The test tools install (npm, mostly waiting) while the build compiles.
test: configure
	@scripts/install-test-tools $(BUILD) >$(BUILD)/test-tools.log 2>&1 & tools=$$!; \
	  cmake --build $(BUILD) -j $(JOBS); built=$$?; \
	  wait $$tools; installed=$$?; cat $(BUILD)/test-tools.log; \
	  [ $$built = 0 ] && [ $$installed = 0 ]
	@cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

demo: build
	@scripts/demo $(BUILD)/brisko

sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DBRISKO_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@scripts/install-test-tools $(SANITIZE_BUILD)
	@cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	@cmake -S . -B build-bench -G Ninja -DBRISKO_BENCH=ON -DBRISKO_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@bench/run build-bench

fuzz: deps
	@scripts/fuzz

# Configured once; ninja itself re-runs CMake when the build's files change, and an edit's
# rebuild skips the package check.
$(DEV_BUILD)/build.ninja:
	@scripts/install-deps
	@cmake -S . -B $(DEV_BUILD) -G Ninja $(DEV_FLAGS) $(CMAKE_FLAGS) >/dev/null

dev: $(DEV_BUILD)/build.ninja
	@cmake --build $(DEV_BUILD) -j $(JOBS) $(addprefix --target ,$(DEV_TARGETS))
	@[ -n "$(DEV_TARGETS)" ] || scripts/install-test-tools $(DEV_BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(DEV_BUILD) build-bench
