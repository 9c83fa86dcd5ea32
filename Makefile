# Entry points for a fresh machine:
#   make run     install dependencies, build the libraries and the Python module (no test, no benchmark),
#                run the Python workflow (examples/run.py) on the bundled sample
#   make test    install dependencies, build the libraries, the module and the tests, run every test
#                (ctest, then pytest)
#   make bench   build the benchmarks (Release, in build-bench/) and run them
#   make test SAN=1   the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test TSAN=1  the same under ThreadSanitizer
#                (both run the graph guard's reader/writer mix for GUARD_SECONDS, 20 unless set;
#                TESTS=<regex> runs only the ctest tests it matches, and no pytest, e.g.
#                `make test TSAN=1 TESTS=GraphGuard`)
#                oneTBB and RocksDB come from Debian uninstrumented: ThreadSanitizer sees neither the
#                task pool hand a pass to its workers and take it back, nor RocksDB order its own
#                threads. Reports inside their own frames are suppressed (cmake/tsan_suppressions.txt);
#                a test whose parallel pass touches its caller's memory must mark the pass's
#                hand-offs itself (pass_handoff in tests/graph/inmem-db/v2/store/graph_guard_test.cpp)
#                or run its passes on one thread (tbb::global_control); otherwise run on one core
#                (`taskset -c 0 make test TSAN=1`: the task pool then runs every pass on its
#                caller's thread), or the caller's memory reads as racing with the pool's workers
#   make fuzz    build the libFuzzer targets with clang and run each for FUZZ_SECONDS
#                (FUZZ_TARGETS="fuzz_config_parser ..." runs only those; fuzz/<target>.flags, when
#                present, holds extra libFuzzer flags for that target); a finding in one target does
#                not stop the others, and the run fails at the end, listing each target's exec/s
SHELL := /bin/bash
JOBS ?= $(shell nproc)
SAN ?= 0
TSAN ?= 0
FUZZ_SECONDS ?= 120
FUZZ_TARGETS ?=
TESTS ?=
BUILD_TYPE ?= RelWithDebInfo

ifeq ($(SAN),1)
  BUILD_DIR ?= build-san
  CMAKE_EXTRA := -DVORN_SANITIZE=ON -DVORN_BUILD_BENCH=OFF
  GUARD_SECONDS ?= 20
else ifeq ($(TSAN),1)
  BUILD_DIR ?= build-tsan
  CMAKE_EXTRA := -DVORN_TSAN=ON -DVORN_BUILD_BENCH=OFF
  GUARD_SECONDS ?= 20
else
  BUILD_DIR ?= build
  CMAKE_EXTRA :=
endif
CTEST_FILTER := $(if $(TESTS),-R '$(TESTS)')
CTEST_ENV := $(if $(GUARD_SECONDS),VORN_GUARD_SECONDS=$(GUARD_SECONDS))
# A SAN build's tests run with the LeakSanitizer suppression of RocksDB's thread pool (see the file).
ifeq ($(SAN),1)
  CTEST_ENV += LSAN_OPTIONS=suppressions=$(abspath cmake/rocksdb_lsan_suppressions.txt)
endif

.PHONY: all deps configure configure-run build test ctest pytest run bench fuzz clean

all: build

deps:
	@scripts/install-deps

# run and test share one build directory. `make run` configures a new one without tests and
# benchmarks and builds only the target `workflow` (the libraries and the module), so in a directory
# that `make test` configured it builds nothing more than that either. `make test` (and `make build`)
# turn the tests on (with the storage crash hooks the recovery tests arm) and build the benchmarks
# too, without running them, so a change that breaks a benchmark's build fails the tests' build;
# they reconfigure only when the directory says otherwise. `make bench` builds and runs the
# benchmarks in a Release directory of their own.
TEST_FLAGS := -DVORN_BUILD_TESTS=ON -DVORN_FAULT_HOOKS=ON -DVORN_BUILD_BENCH=ON
RUN_FLAGS := -DVORN_BUILD_TESTS=OFF -DVORN_FAULT_HOOKS=OFF -DVORN_BUILD_BENCH=OFF
CACHE_FILE := $(BUILD_DIR)/CMakeCache.txt

configure: deps
	@if ! grep -q '^VORN_BUILD_TESTS:BOOL=ON$$' $(CACHE_FILE) 2>/dev/null || \
	    ! grep -q '^VORN_FAULT_HOOKS:BOOL=ON$$' $(CACHE_FILE) 2>/dev/null || \
	    ! grep -q '^VORN_BUILD_BENCH:BOOL=ON$$' $(CACHE_FILE) 2>/dev/null || [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(TEST_FLAGS) $(CMAKE_EXTRA) >/dev/null; fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

configure-run: deps
	@[ -f $(BUILD_DIR)/build.ninja ] || \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(RUN_FLAGS) $(CMAKE_EXTRA) >/dev/null

ctest: build
	@cd $(BUILD_DIR) && $(CTEST_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600 $(CTEST_FILTER)

# The sanitized module needs the sanitizer runtimes loaded before the interpreter starts; the
# interpreter's own allocations at exit are not ours, so leak reports are off there.
ifeq ($(SAN),1)
  PY_SAN_ENV := LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
                ASAN_OPTIONS=detect_leaks=0 \
                UBSAN_OPTIONS=suppressions=$(abspath cmake/tbb_ubsan_suppressions.txt):print_stacktrace=1
endif

pytest: build
	@if [ -z "$(TESTS)" ] && [ -d tests/python ] && ls tests/python/test_*.py >/dev/null 2>&1; then \
	  VORN_BUILD_DIR=$(abspath $(BUILD_DIR)) $(PY_SAN_ENV) /usr/bin/python3 -m pytest -q tests/python; fi

test: ctest pytest

run: configure-run
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target workflow
	@/usr/bin/python3 examples/run.py $(BUILD_DIR)

bench: BUILD_TYPE := Release
bench: BUILD_DIR := build-bench
bench: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" $(BENCH_ARGS) || exit 1; done
	@echo "== bench/bench_pymod.py"; /usr/bin/python3 bench/bench_pymod.py $(BUILD_DIR)

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_FUZZ=ON \
	  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@set -o pipefail; failed=; summary=; mkdir -p build-fuzz/logs build-fuzz/artifacts; \
	for f in $(if $(FUZZ_TARGETS),$(addprefix build-fuzz/fuzz/,$(FUZZ_TARGETS)),build-fuzz/fuzz/fuzz_*); do \
	  [ -x "$$f" ] || { [ -z "$(FUZZ_TARGETS)" ] || { echo "make fuzz: no target $$f"; exit 1; }; continue; }; name=$$(basename $$f); \
	  mkdir -p build-fuzz/corpus/$$name; seeds=fuzz/corpus/$$name; [ -d $$seeds ] || seeds=; \
	  flags=$$(cat fuzz/$$name.flags 2>/dev/null || true); log=build-fuzz/logs/$$name.log; \
	  echo "== $$name for $(FUZZ_SECONDS)s"; \
	  if $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 $$flags -artifact_prefix=build-fuzz/artifacts/$$name- \
	       build-fuzz/corpus/$$name $$seeds > $$log 2>&1; then verdict=ok; \
	  else verdict=FINDING; failed="$$failed $$name"; grep -m1 -A12 "^==[0-9]*==ERROR\|^INFO: .*deadly\|SUMMARY" $$log || true; fi; \
	  tail -n 12 $$log; \
	  rate=$$(sed -n 's/^stat::average_exec_per_sec: *//p' $$log); runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $$log); \
	  summary="$$summary$$(printf '%-26s %8s exec/s %10s runs  %s' $$name "$${rate:-?}" "$${runs:-?}" $$verdict)\n"; \
	done; \
	echo "== make fuzz: $(FUZZ_SECONDS)s each (logs in build-fuzz/logs, findings in build-fuzz/artifacts)"; printf "$$summary"; \
	if [ -n "$$failed" ]; then echo "make fuzz: findings in$$failed"; exit 1; fi

clean:
	rm -rf build build-san build-tsan build-bench build-fuzz
