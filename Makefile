# On a fresh Debian 12 machine, which has no make, `bash scripts/setup run` and
# `bash scripts/setup test` install what is missing (make too) and then run `make run` or
# `make test`. Each target's "## " comment is its line in `make help` (and the set-up reads the
# targets from there too).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all help deps ui build run test bench screenshot fuzz testhost package install clean

all: build ## the same as make build

help: ## list the targets
	@sed -n 's/^\([a-z-]*\):.*## \(.*\)/make \1: \2/p' Makefile

deps: ## install the missing Debian packages (scripts/install-deps)
	bash scripts/install-deps

# npm ci again only when the lock file is newer than what it installed, so that a build needs the
# npm registry once rather than at every run.
ui: deps ## build the front end (npm ci only when its lock changed)
	@if [ -f ui/package.json ]; then \
	  cd ui && { [ node_modules/.package-lock.json -nt package-lock.json ] || \
	    npm ci --no-audit --no-fund || npm install --no-audit --no-fund; } && npm run build; \
	fi

build: deps ui ## build the application and the tests in BUILD (default build), JOBS compiles at once
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Running needs the window (or, without one, the headless driver) only: not the tests.
run: deps ui ## build and run the application (under Xvfb when there is no display)
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target run_programs
	bash scripts/run-app $(BUILD)

# The benchmarks are built after the tests, so that a change that breaks them fails here too.
test: build ## build everything, run the whole test suite, then build the benchmarks (as root)
	bash scripts/run-tests $(BUILD) $(JOBS); status=$$?; \
	  cmake --build $(BUILD) -j $(JOBS) --target benchmarks || status=1; exit $$status

bench: build ## build and run the benchmarks (as root)
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash scripts/run-bench $(BUILD)

screenshot: build ## PNGs of the main screens under Xvfb (as root)
	bash scripts/screenshot $(BUILD)

# The fuzz targets, built with clang in build-fuzz and run for FUZZ_SECONDS each.
fuzz: deps ## build the fuzz targets with clang 16 and run each for FUZZ_SECONDS
	bash scripts/fuzz

testhost: deps ## build the test host image alone (as root)
	bash tools/testhost/build-image

package: build ## build a .deb
	bash scripts/package-deb $(BUILD)

install: build ## install the build (cmake --install)
	cmake --install $(BUILD)

clean: ## remove the build folder and the front end's build
	rm -rf $(BUILD) ui/dist
