# Front door: every target does its own set-up, so a fresh Debian machine
# needs nothing but `make run` or `make test`.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
CMAKE_FLAGS ?=
JOBS ?= 2
PORT ?= 50120

# ccache (installed by setup) makes a rebuild cheap. Its cache lives in the
# user's cache folder, outside the clone, and paths are taken relative to the
# clone, so a later clone on the same machine builds warm (a fresh clone's
# headers are all new, hence the sloppiness about their times).
CCACHE := $(shell command -v ccache 2>/dev/null)
CCACHE_FLAGS := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup configure build run test sanitize format-check bench fuzz-build fuzz-short fuzz-long clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CCACHE_FLAGS) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The demo arrangement on the stand-in library; MOCK=1: the simulated
# instrument instead, for development.
MOCK ?=
run: build
	./$(BUILD_DIR)/ChronodeApp -p $(PORT) $(if $(MOCK),--mock,--demo-mode) server

test: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

# The unit, HTTP and native-library tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own (unoptimised: they
# compile faster than they run slower), one process per test suite.
sanitize: setup
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCHRONODE_SANITIZE=address,undefined \
	  -DCHRONODE_BENCH=OFF $(CCACHE_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target unit_tests http_tests native_tests
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_DIR) -j $(JOBS) -L '^(unit|http|native)$$' --output-on-failure

# Fails on any tracked C++ file that clang-format would change, and on the
# browser application's TypeScript that Prettier would change or ESLint
# refuses (both pinned in web/package-lock.json; installed as the build does
# when the lock file changed).
WEB_INSTALLED := web/node_modules/.chronode-installed
format-check: setup
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
	if [ ! $(WEB_INSTALLED) -nt web/package-lock.json ] || [ ! $(WEB_INSTALLED) -nt web/package.json ]; then \
	  cd web && npm ci --no-audit --no-fund --loglevel=error && touch node_modules/.chronode-installed; fi
	cd web && npm run --silent check-style

bench: build
	bash bench/run.sh

# The fuzz targets live in a clang build of their own; the default build
# stays g++ only. fuzz-short is the CI run, fuzz-long the one to leave
# running (FUZZ_SECONDS per target).
FUZZ_DIR ?= build-fuzz
FUZZ_CMAKE_FLAGS ?=
fuzz-build: setup
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCHRONODE_FUZZ=ON -DCHRONODE_BENCH=OFF \
	  $(CCACHE_FLAGS) $(FUZZ_CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

fuzz-short: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) $(or $(FUZZ_SECONDS),20)

fuzz-long: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) $(or $(FUZZ_SECONDS),1800)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
