# Front door: `make demo` and `make test` work on a fresh machine.
BUILD ?= build
JOBS ?= $(shell nproc)
# One test more than cores: several tests spend part of their time waiting on timers, servers
# and signals.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
FUZZ_SECONDS ?= 60
BENCH ?=

# Warnings are errors in the sanitized test build (what CI runs); optimised builds keep them as
# warnings so that an optimiser-dependent false positive cannot break the demo.
CMAKE_COMMON = -G Ninja

.PHONY: deps build test demo bench fuzz clean

# The test build has a dummy analytics write key so that events are built and sent, a dead local
# endpoint so that nothing reaches the real service, and lets tests point the endpoint at their
# own server through TARNWICK_ANALYTICS_ENDPOINT.
ANALYTICS_TEST_SETTINGS = -DTARNWICK_ANALYTICS_WRITE_KEY=ttTestWriteKey000000000000000000 \
  -DTARNWICK_ANALYTICS_ENDPOINT=http://127.0.0.1:1 -DTT_ANALYTICS_ENDPOINT_OVERRIDE=ON

deps:
	@scripts/install-deps

# Release build of the program.
build: deps
	cmake -S . -B $(BUILD)/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTT_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS) --target tarnwick-testsuite

# Sanitized build of everything, then every test.
test: deps
	scripts/check-layers
	cmake -S . -B $(BUILD)/asan $(CMAKE_COMMON) -DTT_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DTT_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DTT_BENCH=OFF $(ANALYTICS_TEST_SETTINGS)
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(TEST_JOBS)

demo: build
	scripts/demo $(BUILD)/release/src/cli/tarnwick-testsuite

bench: deps
	cmake -S . -B $(BUILD)/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DTT_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS)
	scripts/bench $(BUILD)/bench "$(BENCH)"

fuzz: deps
	cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTT_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)/fuzz -j $(JOBS)
	scripts/fuzz $(BUILD)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
