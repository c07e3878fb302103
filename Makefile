# On a fresh Debian 12 machine, which has no make, `bash scripts/setup run` and
# `bash scripts/setup test` install what is missing (make too) and then run `make run` or
# `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps ui build run test test-ui bench screenshot fuzz testhost package install clean

all: build

deps:
	bash scripts/install-deps

# npm ci again only when the lock file is newer than what it installed, so that a build needs the
# npm registry once rather than at every run.
ui: deps
	@if [ -f ui/package.json ]; then \
	  cd ui && { [ node_modules/.package-lock.json -nt package-lock.json ] || \
	    npm ci --no-audit --no-fund || npm install --no-audit --no-fund; } && npm run build; \
	fi

build: deps ui
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/run-app $(BUILD)

# The benchmarks are built after the tests, so that a change that breaks them fails here too.
test: build
	bash scripts/run-tests $(BUILD) $(JOBS); status=$$?; \
	  cmake --build $(BUILD) -j $(JOBS) --target benchmarks || status=1; exit $$status

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash scripts/run-bench $(BUILD)

screenshot: build
	bash scripts/screenshot $(BUILD)

# The fuzz targets, built with clang in build-fuzz and run for FUZZ_SECONDS each.
fuzz: deps
	bash scripts/fuzz

testhost: deps
	bash tools/testhost/build-image

package: build
	bash scripts/package-deb $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) ui/dist
