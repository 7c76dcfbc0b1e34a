# Front door: make (build), make test, make demo, make bench, make fuzz,
# make release (the profile-guided build of OakVault, in its own tree).
BUILD ?= build
RELEASE ?= build-release
SAN ?= build-san
FUZZ ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Short fuzz runs in make test; make fuzz runs each target for longer.
TEST_FUZZ_SECONDS ?= 5
FUZZ_SECONDS ?= 120
# Any sanitizer report fails the program that made it, children included.
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps configure test test-fast sanitize fuzz-build fuzz demo bench release release-check clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@sh tools/ensure-deps.sh

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Each run has a temporary directory of its own that must be empty again
# at its end: tests remove what they make.
OWN_TMP = sh $(CURDIR)/tools/with-own-tmp.sh

# The whole suite, then the same suite under the sanitizers, then a short
# run of every fuzz target.
test: test-fast sanitize fuzz-build
	cd $(SAN) && $(SAN_ENV) $(OWN_TMP) ctest --output-on-failure -j $(JOBS)
	cd $(FUZZ) && $(SAN_ENV) FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) $(OWN_TMP) ctest --output-on-failure -j $(JOBS) -L fuzz

test-fast: all
	cd $(BUILD) && $(OWN_TMP) ctest --output-on-failure -j $(JOBS)

sanitize: deps
	@[ -f $(SAN)/CMakeCache.txt ] || cmake -S . -B $(SAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOAKVAULT_SANITIZE=ON >/dev/null
	cmake --build $(SAN) -j $(JOBS)

fuzz-build: deps
	@[ -f $(FUZZ)/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOAKVAULT_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)

fuzz: fuzz-build
	cd $(FUZZ) && $(SAN_ENV) FUZZ_SECONDS=$(FUZZ_SECONDS) $(OWN_TMP) ctest --output-on-failure -j $(JOBS) -L fuzz

demo: all
	sh tools/demo.sh $(BUILD)

# The benchmark measures the release build.
bench: release
	$(RELEASE)/oakvault_bench

# Trained afresh and every object rebuilt with the new profile, each time.
release: deps
	sh tools/release.sh $(RELEASE) $(JOBS)

# Shows that a release after touching one file is built as a clean one.
release-check: deps
	sh tools/release-check.sh $(RELEASE) $(JOBS)

clean:
	rm -rf $(BUILD) $(SAN) $(FUZZ) $(RELEASE)
