# make test   installs what is missing, builds, runs every test
# make asan   the same tests under AddressSanitizer and UBSan, built with gcc in
#             build-asan; CC=clang CXX=clang++ make asan builds with clang in build-asan-clang
# make bench  builds and runs the benchmarks
# make demo   builds, then remeshes the example mesh into build/demo.obj
# make install builds, then installs the header, the library and its package files in PREFIX
# make fuzz   builds the libFuzzer drivers of fuzz/ with clang in build-fuzz (never run by CI)
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# A compiler given on the command line or in the environment reaches the asan
# build; clang gets a build dir of its own.
ASAN_COMPILERS := $(if $(filter-out default,$(origin CC)),-DCMAKE_C_COMPILER=$(CC)) \
                  $(if $(filter-out default,$(origin CXX)),-DCMAKE_CXX_COMPILER=$(CXX))
ASAN_BUILD := build-asan$(if $(findstring clang,$(CXX)),-clang)
FUZZ_DRIVERS := remesh_fuzz analyse_fuzz hard_edges_fuzz reflection_fuzz level_fuzz bake_fuzz \
                surface_fuzz

.PHONY: deps configure build test test-slow asan fuzz bench demo install clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-slow: build
	$(BUILD)/tests/quorvel_tests --gtest_filter='*.slow_*'

demo: build
	$(BUILD)/examples/remesh examples/data/fandisk.off $(BUILD)/demo.obj

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

asan: deps
	$(if $(findstring clang,$(CXX)),@bash scripts/install-deps.sh clang)
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_SANITIZE=ON $(ASAN_COMPILERS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

fuzz: deps
	@bash scripts/install-deps.sh clang
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_DRIVERS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

clean:
	rm -rf $(BUILD) build-asan build-asan-clang build-bench build-fuzz
