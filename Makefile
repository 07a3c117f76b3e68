# The two entry points of the README: everything from a fresh Debian 12 machine to a running program or a
# finished test run.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: deps configure build run test clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/KelvamoorClient $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

clean:
	rm -rf $(BUILD)
