# make run     installs what building and running need, builds the
#              application, starts it (in the desktop session)
# make test    installs what is missing (the test tools too), builds and runs
#              every test: the normal build, the sanitizer build (clang, with
#              the fuzz targets, which replay their corpora there) and the
#              thread sanitizer build
# make fuzz    builds the libFuzzer targets (clang) for fuzz-campaign
# make fuzz-campaign  runs every fuzz target for FUZZ_SECONDS (default 600)
#              each, FUZZ_JOBS at a time, keeping each failing input found
#              in the target's seed corpus (scripts/fuzz-campaign)
# make install PREFIX=/usr/local
# make bench   builds and runs the benchmarks

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc)
GENERATOR  := -G Ninja
export QT_QPA_PLATFORM ?= offscreen

.PHONY: deps deps-run configure build run test test-unit test-asan test-tsan test-fuzz fuzz fuzz-campaign install bench format clean

# Everything: the application and what only the tests need.
deps:
	@scripts/install-deps test

# What building and running the application need.
deps-run:
	@scripts/install-deps run

configure:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELO_BENCH=ON

build: deps
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the bundle (the program, its xattr helper, its resources).
run: deps-run
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target tarvelo xattr
	env -u QT_QPA_PLATFORM $(BUILD)/Tarvelo/MacOS/tarvelo

# Three full configurations: the sanitizer build serves the tests and the
# fuzz targets alike, so CI stays short on a small machine.
test: test-unit test-asan test-tsan

test-unit: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# AddressSanitizer and UndefinedBehaviorSanitizer (clang): every test, and
# every libFuzzer target for a fixed number of runs over its seed corpus
# (ctest -L fuzz runs only those). Both sanitizer builds are made at -O1, as
# the sanitizers advise: at -O0 their tests took twice the CPU (five times
# for some fuzz replays), which a 2-core CI machine cannot spare.
SANITIZER_OPTIMISATION := "-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1"
SANITIZE_FLAGS := -DCMAKE_BUILD_TYPE=Debug $(SANITIZER_OPTIMISATION) -DTARVELO_SANITIZE=ON -DTARVELO_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) $(SANITIZE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Only the tests of threaded code (marked TSAN) are built here.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug $(SANITIZER_OPTIMISATION) -DTARVELO_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# Optimised, and only the fuzz targets: for campaigns, which run them long.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVELO_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# The fuzz targets' replays alone, in the fuzz build (make test runs them in
# the sanitizer build).
test-fuzz: fuzz
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure --no-tests=error -j $(JOBS)

# Not part of `make test`: a search, not a check.
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= $(JOBS)
fuzz-campaign: fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz-campaign $(FUZZ_BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: deps
	cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARVELO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
