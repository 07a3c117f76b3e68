# The two entry points of the README: everything from a fresh Debian 12 machine to a running program or a
# finished test run.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: deps configure build run test test-select test-asan clean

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

# The WebSocket tunnel suites on a build whose relay is the select variant.
test-select: deps
	cmake -S . -B $(BUILD)-select -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 -DKVMR_WSTUNNEL_SELECT=ON
	cmake --build $(BUILD)-select -j $(JOBS) --target KelvamoorClient suites-wstunnel
	cd $(BUILD)-select && ctest --output-on-failure -j $(JOBS) -L wstunnel

# Every suite on a build with AddressSanitizer and UndefinedBehaviorSanitizer; the first report fails it.
test-asan: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DPython3_EXECUTABLE=/usr/bin/python3 -DKVMR_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD)-select $(BUILD)-asan
