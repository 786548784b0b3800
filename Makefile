# The one way in: every target installs what is missing first, then builds with CMake and Ninja.
#   make demo   build, make a sample memory-card image, scan it and recover everything into ./recovered/
#   make test   native, 32-bit x86 and sanitizer builds, every test through CTest (the thread sanitizer
#               build runs the engine's concurrency tests only)
#   make bench  the benchmarks (never part of make test)
#   make gui    the desktop program

SHELL := /bin/bash
CMAKE_GEN := -G Ninja
JOBS ?= $(shell nproc)
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
# The engine's concurrency tests: a scan on one thread, reads and recoveries of its items on another; and
# scans whose files are analysed ahead by workers.
TSAN_TESTS := RecoveryWriter.ReadsAndRecoveriesRunWhileAScanRuns
TSAN_SCAN_TESTS := AnalysisAhead.*

FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
# Seconds each fuzz target runs under `make fuzz` (make test runs each for a few seconds only).
FUZZ_TIME ?= 600

.PHONY: all screenshots deps build build-i686 build-asan build-tsan build-fuzz test test-native test-i686 test-asan test-tsan test-fuzz fuzz demo bench gui clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build -j $(JOBS)

build-i686: deps
	@cmake -S . -B build-i686 $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVT_ENGINE_ONLY=ON \
	  -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 >/dev/null
	@cmake --build build-i686 -j $(JOBS)

build-asan: deps
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKVT_ENGINE_ONLY=ON \
	  -DCMAKE_C_FLAGS="$(SAN_FLAGS) -O1" -DCMAKE_CXX_FLAGS="$(SAN_FLAGS) -O1" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SAN_FLAGS)" >/dev/null
	@cmake --build build-asan -j $(JOBS)

# ThreadSanitizer: the engine and the one test program that holds the concurrency tests.
build-tsan: deps
	@cmake -S . -B build-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKVT_ENGINE_ONLY=ON \
	  -DCMAKE_C_FLAGS="$(TSAN_FLAGS) -O1" -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS) -O1" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(TSAN_FLAGS)" >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_recovery test_scan

build-fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKVT_ENGINE_ONLY=ON -DKVT_FUZZ=ON \
	  -DCMAKE_C_FLAGS="$(FUZZ_FLAGS) -O1 -g" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS) -O1 -g" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

test-native: build
	@cd build && ctest --output-on-failure -j $(JOBS)

test-i686: build-i686
	@cd build-i686 && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Address-space randomisation is turned off for the run: the sanitizer's fixed memory layout does not
# survive the wide randomisation of newer kernels.
test-tsan: build-tsan
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  setarch $$(uname -m) -R bin/test_recovery --gtest_filter='$(TSAN_TESTS)'
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  setarch $$(uname -m) -R bin/test_scan --gtest_filter='$(TSAN_SCAN_TESTS)'

test-fuzz: build-fuzz
	@cd build-fuzz && ctest --output-on-failure

test: test-native test-i686 test-asan test-tsan test-fuzz

# Every fuzz target for FUZZ_TIME seconds from its seeds; findings land in build-fuzz/fuzz-findings/.
fuzz: build-fuzz
	@build-fuzz/bin/fuzz_seeds build-fuzz/fuzz-seeds
	@for t in build-fuzz/bin/fuzz_*; do \
	  case $$t in *fuzz_seeds) continue;; esac; \
	  echo "== $$(basename $$t) for $(FUZZ_TIME) s"; \
	  scripts/run-fuzz $$t build-fuzz/fuzz-seeds/$$(basename $$t) $(FUZZ_TIME) || exit 1; \
	done

demo: build
	@scripts/demo

bench:
	@scripts/install-deps --bench
	@cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVT_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench

gui: build
	@build/bin/KVTApp

# Screenshots of the main window after a scan (icons and details) under Xvfb into build/screenshots/.
screenshots: build
	@scripts/screenshots

clean:
	rm -rf build build-i686 build-asan build-tsan build-bench build-fuzz recovered demo-work
