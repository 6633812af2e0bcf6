# `make run` and `make test` do all set-up themselves on a fresh Debian 12 machine.
.PHONY: all deps web build run format test test-native test-web test-e2e test-desktop test-preview test-asan check check-slow check-full fuzz bench clean

BUILD_DIR := build
JOBS ?= $(shell nproc)
# WERROR=ON makes every warning in our own targets an error (CI sets it).
WERROR ?=
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 300

all: build

deps:
	@scripts/deps

web: deps
	@scripts/build-web

build: web
	@cmake --preset default $(if $(WERROR),-DYORL_WERROR=$(WERROR)) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/yorl

# Every suite, then the quick checks; the status says whether all passed.
test: build
	@status=0; scripts/run-tests || status=1; JOBS=$(JOBS) scripts/check || status=1; exit $$status

test-native: build
	@scripts/run-tests native

# Vitest needs the installed packages, not the built bundle.
test-web: deps
	@scripts/run-tests web

test-e2e: build
	@scripts/run-tests desktop preview

test-desktop: build
	@scripts/run-tests desktop

test-preview: build
	@scripts/run-tests preview

# The native suite built with clang, AddressSanitizer and UBSan (build-asan/).
test-asan: web
	@JOBS=$(JOBS) scripts/check asan

# Rewrites the C++ sources as clang-format and the interface and e2e sources as Prettier
# would have them (the checks of the format and web-lint gates).
format:
	@git ls-files -z -- '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format -i
	@npm --prefix web run --silent format

# The quick quality gates alone (the ones `make test` runs): format, includes, lint.
check: build
	@JOBS=$(JOBS) scripts/check

# The slow gates, which CI runs after `make test`: clang-tidy, the asan suite and a brief run
# of each fuzz target from the asan build.
check-slow: build
	@JOBS=$(JOBS) scripts/check slow

# Every gate: the quick ones and the slow ones.
check-full: build
	@JOBS=$(JOBS) scripts/check full

fuzz: deps
	@JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS)

bench: build
	@bench/run

clean:
	rm -rf $(BUILD_DIR) build-asan build-fuzz web/dist
