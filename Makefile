# Set-up and everyday commands. Every target installs what is missing first, so each works on
# a fresh Debian 12 machine as root.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build run serve test build-sanitize test-sanitize build-fuzzers fuzz bench format clean

all: build

deps:
	./scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The desktop daemon (tray icon, service and window) where a display exists; the headless
# service elsewhere.
run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then ./$(BUILD)/src/nemra; else ./$(BUILD)/src/nemra serve; fi

serve: build
	./$(BUILD)/src/nemra serve

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The whole suite again under AddressSanitizer and UBSan, in its own build folder; the first
# report stops the test that made it.
ASAN_BUILD ?= build-asan
# Leak checking needs ptrace; where a container forbids it, run with ASAN_OPTIONS=detect_leaks=0.
ASAN_RUN_OPTIONS = halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:suppressions=$(CURDIR)/tools/asan.supp

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DNEMRA_SANITIZE=ON \
	    -DNEMRA_BUILD_BENCH=OFF -DNEMRA_BUILD_DESKTOP=OFF

build-sanitize: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-sanitize: build-sanitize
	cd $(ASAN_BUILD) && ASAN_OPTIONS="$(ASAN_RUN_OPTIONS):$${ASAN_OPTIONS:-}" \
	    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:$${UBSAN_OPTIONS:-}" \
	    ctest --output-on-failure -j $(JOBS) --timeout 900

# libFuzzer targets (clang) for the parsers of outside input, each run FUZZ_SECONDS on its seeds.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CC ?= clang-16
FUZZ_CXX ?= clang++-16

$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_C_COMPILER=$(FUZZ_CC) \
	    -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DNEMRA_BUILD_FUZZ=ON -DNEMRA_BUILD_TESTS=OFF -DNEMRA_BUILD_BENCH=OFF \
	    -DNEMRA_BUILD_DESKTOP=OFF

build-fuzzers: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target nemra_fuzzers

fuzz: build-fuzzers
	./fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	./bench/run.sh $(BUILD)

format:
	find src tests bench tools fuzz \( -name '*.cpp' -o -name '*.h' \) ! -name unicode_tables.cpp | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
