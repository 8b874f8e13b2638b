# Set-up and entry points. `make test` and `make demo` work on a fresh Debian machine.
#   make build     the brisko program only (what `make demo` runs)
#   make test      everything, tests included, then runs the tests
#   make sanitize  the program and its tests with ASan and UBSan (build-sanitize), then runs the tests
#   make fuzz      the fuzz targets with clang and libFuzzer (build-fuzz), each for FUZZ_TIME seconds
BUILD ?= build
JOBS  ?= $(shell nproc)
# Tests spend most of their time waiting on the processes they start (git, brisko, the
# fakes, their servers), so three run at once per build job: on two cores that takes the
# suite from 205 s (one per core) to 90 s, and more at once gains nothing.
TEST_JOBS ?= $(shell expr 3 \* $(JOBS))
CMAKE_FLAGS ?=
SANITIZE_BUILD ?= build-sanitize

.PHONY: all deps configure build test demo sanitize bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brisko

test: configure
	@cmake --build $(BUILD) -j $(JOBS)
	@scripts/install-test-tools $(BUILD)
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

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-bench
