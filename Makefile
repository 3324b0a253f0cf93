# make run    installs what is missing, builds the terminal alone and runs it (under a private Xvfb when no
#             display is set, saving build/screenshot.png)
# make test   installs what is missing, builds and runs every test
# make bench  builds and runs the benchmarks
# make fuzz   builds and runs the fuzzers for a short while
# make sanitize  builds every test with AddressSanitizer and UndefinedBehaviorSanitizer and runs them
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: all deps configure build run test bench fuzz sanitize clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DLUMELUI_WERROR=ON

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: configure
	@JOBS=$(JOBS) bash scripts/run.sh $(BUILD) $(ARGS)

bench: build
	@bash scripts/bench.sh $(BUILD)

fuzz: deps
	@JOBS=$(JOBS) bash scripts/fuzz.sh

# Leaks that are not the program's own (fontconfig's caches, Mesa, Xlib) and records kept for the
# life of the process are listed in scripts/sanitize.supp.
sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DLUMELUI_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitize.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

clean:
	rm -rf $(BUILD) build-fuzz build-sanitize
