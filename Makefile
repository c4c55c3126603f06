# Front door: every target does its own set-up, so a fresh Debian machine
# needs nothing but `make run` or `make test`.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= 2
PORT ?= 50120

.PHONY: setup configure build run test bench clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/ChronodeApp -p $(PORT) --mock server

test: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

bench: build
	bash bench/run.sh

clean:
	rm -rf $(BUILD_DIR)
