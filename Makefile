# `make run` and `make test` do all set-up themselves on a fresh Debian 12 machine.
.PHONY: all deps web build run test test-native test-web test-e2e test-desktop test-preview bench clean

BUILD_DIR := build
JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/deps

web: deps
	@scripts/build-web

build: web
	@cmake --preset default >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/yorl

test: build
	@scripts/run-tests

test-native: build
	@scripts/run-tests native

test-web: web
	@scripts/run-tests web

test-e2e: build
	@scripts/run-tests desktop preview

bench: build
	@bench/run

clean:
	rm -rf $(BUILD_DIR) web/dist
