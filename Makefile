# The two entry points: `make run` and `make test`.
MAKEFLAGS   += --no-print-directory
JOBS        ?= $(shell nproc)
# The ThreadSanitizer build is heavy on memory: at most 4 jobs.
TSAN_JOBS   ?= $(shell echo $$(( $(JOBS) < 4 ? $(JOBS) : 4 )))
FUZZ_SECONDS ?= 20
# make run: the program with the demo card and, besides it, a card to activate
# online (1), the locked Fenn card and its pending unlock (fenn), a fresh card
# and a job file to personalise it from (perso), a health card and a PKCS#12
# file to import (health), a blank chip to initialise and then personalise
# (blank); or alone on the system's readers (0)
DEMO        ?= 1
ASAN_DIR    := build/asan
FUZZ_DIR    := build/fuzz
TSAN_DIR    := build/tsan
RUN_DIR     := build/run
BENCH_DIR   := build/bench
RELEASE_DIR := build/release
# make install: where the program goes (PREFIX/lib/pravenna-middleware), below DESTDIR when that is set
PREFIX      ?= /usr/local

.PHONY: run test deps build-asan build-fuzz build-tsan unit fuzz threads bench clean build-release install package install-test

deps:
	@bash scripts/install-deps.sh

run: deps
	cmake -S . -B $(RUN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_SIMULATORS=ON >/dev/null
	cmake --build $(RUN_DIR) -j $(JOBS)
	@bash scripts/run-app.sh $(RUN_DIR) $(DEMO)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DZOR_SANITIZE=ON -DZOR_WARNINGS_AS_ERRORS=ON >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)

unit: build-asan
	bash scripts/run-tests.sh $(ASAN_DIR) $(JOBS)

build-fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DZOR_FUZZ=ON -DZOR_WARNINGS_AS_ERRORS=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: build-fuzz
	bash scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The program alone in a release build without sanitizers, for installing and packaging.
build-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_SIMULATORS=OFF \
	  -DZOR_WARNINGS_AS_ERRORS=ON >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target Velmoro

install: build-release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_DIR) --prefix "$(PREFIX)"

# The Debian package, in build/release.
package: build-release
	cd $(RELEASE_DIR) && cpack -G DEB

install-test: build-release
	bash scripts/test-install.sh $(RELEASE_DIR)

# The threaded tests (reader tracking, the window's tasks) under ThreadSanitizer.
build-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DZOR_TSAN=ON -DZOR_WARNINGS_AS_ERRORS=ON >/dev/null
	cmake --build $(TSAN_DIR) -j $(TSAN_JOBS) --target zor_threaded_tests

threads: build-tsan
	bash scripts/run-tsan.sh $(TSAN_DIR) $(JOBS)

test: unit fuzz install-test threads

# Benchmarks in a release build (not part of `make test`), with enough rounds for
# two runs on an idle machine to agree within 0.03 on every ratio; a loaded
# machine spreads the rounds of the configuration and the card data load far wider.
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_APP=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS) --target winscard_bench card_view_bench chip_init_bench configuration_bench load_bench
	$(BENCH_DIR)/bench/winscard_bench 2000 15
	$(BENCH_DIR)/bench/card_view_bench 201
	$(BENCH_DIR)/bench/chip_init_bench 201
	$(BENCH_DIR)/bench/configuration_bench 201
	$(BENCH_DIR)/bench/load_bench 201

clean:
	rm -rf build
