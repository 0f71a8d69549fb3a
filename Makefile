# The newcomer's entry: `make demo` and `make test` do all the set-up themselves.
.PHONY: all deps native programs windows i686 asan test quick demo bench install clean

# Where make install puts the programs, libraries and manual pages.
PREFIX ?= /usr/local

all: native

# The package check runs when the lists of packages changed since it last passed; `make deps`
# runs it at any time.
deps:
	@scripts/install-deps
	@mkdir -p build && touch build/.deps-checked

build/.deps-checked: scripts/install-deps $(wildcard scripts/deps.d/*.list)
	@scripts/install-deps
	@mkdir -p build && touch $@

native: build/.deps-checked
	@cmake --preset native >/dev/null
	@cmake --build --preset native

# Only what the demo runs: the command, the filter it loads, the UI library of its options dialog
# and the inspector; the test suite is left for `make test`.
programs: build/.deps-checked
	@cmake --preset native >/dev/null
	@cmake --build --preset native --target dcs-export VOROD ZEBFUI dcs-inspect

windows: build/.deps-checked
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows

i686: build/.deps-checked
	@cmake --preset i686 >/dev/null
	@cmake --build --preset i686

asan: build/.deps-checked
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan

test: native windows i686 asan
	@scripts/run-tests

# The unit tier of the native build alone, for work in progress; `make test` is the whole suite.
quick: native
	@ctest --preset quick

demo: programs
	@scripts/demo

bench: native
	@scripts/bench

install: native
	@cmake --install build/native --prefix "$(PREFIX)"

clean:
	rm -rf build
