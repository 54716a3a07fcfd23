# Thin wrapper around CMake. `make demo` and `make check` do all set-up on a
# fresh Debian machine (installing missing packages first).

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The OpenMP runtime's ThreadSanitizer tool, which tells it about barriers.
ARCHER     ?= /usr/lib/llvm-14/lib/libarcher.so
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
PREFIX     ?= /usr/local

CMAKE_FLAGS ?=

.PHONY: all deps configure build check check-asan check-tsan demo install docs bench fuzz format format-check clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The in-process suites once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (the Octave tests need an uninstrumented host).
check-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DTESS_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE octave

# The threaded suites (kernels, engine, store, tessbatch with -j) once more under
# ThreadSanitizer, built with clang (the thread team's own barrier included).
check-tsan: deps
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Release -DTESS_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target parallel_tests results_tests kernel_tests engine_tests store_tests cli_option_tests tessbatch
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target pipeline_tests
	OMP_TOOL_LIBRARIES=$(ARCHER) TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R 'ByteFill'
	OMP_TOOL_LIBRARIES=$(ARCHER) TSAN_OPTIONS=ignore_noninstrumented_modules=1:halt_on_error=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R 'IcdPaths|IcdTeam|GramPaths|AcceleratedRuns.Reproduces|EngineThreads|EngineBatches|ByteTier|BlockFactorThreads|StoreThreads|ThreadCount|ThreadEnv|BinaryInputs|TessbatchInputs|ThreadTeam|ResidualScan|CpuQuota|FreeProcessors|ResultFiles|ScratchStore|ScratchPipeline'

demo: build
	@DEMO_FORMAT=$(DEMO_FORMAT) scripts/demo.sh $(BUILD)

# tessbatch, the extensions with their help files, the README, the headers,
# the libraries and the CMake package (find_package(tess)) under PREFIX.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The reference of the public C++ interface (<tess/tess.hpp>) into
# $(BUILD)/docs/html/, by doxygen; any warning fails it (make check runs it
# too, as the test docs_reference).
docs: configure
	cmake --build $(BUILD) --target docs

bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DTESS_OCTAVE=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	@scripts/bench.sh $(BUILD)-bench

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Release -DTESS_FUZZ=ON -DTESS_OCTAVE=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_store
	@scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

format:
	git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

format-check: deps
	@scripts/check-format.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BUILD)-bench
