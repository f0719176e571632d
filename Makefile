# Set-up and everyday commands. Every target installs what is missing first, so each works on
# a fresh Debian 12 machine as root.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps build run serve test bench format clean

all: build

deps:
	./scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The headless service; the desktop daemon takes over where a display exists once the window
# is part of the build.
run: build
	./$(BUILD)/src/nemra serve

serve: build
	./$(BUILD)/src/nemra serve

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

bench: build
	./bench/run.sh $(BUILD)

format:
	find src tests bench tools \( -name '*.cpp' -o -name '*.h' \) ! -name unicode_tables.cpp | xargs clang-format -i

clean:
	rm -rf $(BUILD)
