# Every target does its own set-up: a fresh Debian 12 machine needs nothing but git, apt and make.
SESSION := scripts/wine-session
MAKEFLAGS += --no-print-directory

.PHONY: all build build-ubsan test test-default test-ubsan bench snapshots robust robust-ubsan fuzz fuzz-ubsan \
	fuzz-cli setup setup-test setup-blender demo blender-addon blender-demo clean

all: build

# Each target installs what it needs: the toolchain, Wine and the image libraries for building;
# Blender, Slurm and oiiotool besides for the suite; the peers for the benchmark.
setup:
	@scripts/bootstrap build

setup-test:
	@scripts/bootstrap test

setup-blender:
	@scripts/bootstrap blender

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default

build-ubsan: setup
	@cmake --preset ubsan >/dev/null
	@cmake --build --preset ubsan

# Both builds, each with its whole test suite.
test: setup-test build build-ubsan
	@$(SESSION) sh -c 'ctest --preset default && ctest --preset ubsan'

test-default: setup-test build
	@$(SESSION) ctest --preset default

test-ubsan: setup-test build-ubsan
	@$(SESSION) ctest --preset ubsan

# The README's main job: every filter over the sample render, results and a contact sheet in out/.
demo: build
	@$(SESSION) scripts/demo

# The Blender add-on as zips for Preferences > Add-ons > Install, in out/blender/ (one with the Windows binaries).
blender-addon: build
	@scripts/blender-addon build/bin out/blender

# A short sequence rendered through the add-on, its frames and a contact sheet in out/blender/.
blender-demo: setup-blender build
	@mkdir -p out
	@$(SESSION) blender -b --factory-startup -noaudio --python-exit-code 1 --python blender/demo.py -- out/blender \
		> out/blender-demo.log 2>&1 || { tail -20 out/blender-demo.log; exit 1; }
	@grep '^blender-demo:' out/blender-demo.log
	@cp out/blender/contact-sheet.png docs/blender-contact-sheet.png

# Speed and memory of every filter (release build), then flthost end to end beside oiiotool and
# OpenCV: tables here, the figures in build/bench.json. E2E="--only png" picks end-to-end cases.
# BEFORE=REV builds commit REV once into build/before-HASH and runs its flthost beside the current one
# in every end-to-end case (columns before and after/before). REV reaches the scripts through the
# environment, never through the shell's parsing.
E2E ?=
BEFORE ?=
export BEFORE
bench: build
	@scripts/bootstrap bench
	@if [ -n "$$BEFORE" ]; then /usr/bin/python3 bench/e2e_before.py "$$BEFORE" >/dev/null || exit 2; fi
	@$(SESSION) sh -c 'scripts/wine-run build/bin/bench.exe --json build/bench.json; status=$$?; \
	  /usr/bin/python3 bench/e2e.py --json build/bench.json $(E2E) $${BEFORE:+--before="$$BEFORE"} || status=1; \
	  exit $$status'

# Pictures of every dialog in build/snapshots.
snapshots: build
	@scripts/snapshot-dialogs

# The long property run: CASES cases per plug-in in the release build, over every core (or JOBS
# processes, to leave the machine to others).
CASES ?= 100000
robust: build
	@$(SESSION) scripts/robust build $(CASES) $(JOBS)

# The same in the undefined-behaviour-sanitizer build, where UB traps instead of passing unseen.
robust-ubsan: build-ubsan
	@$(SESSION) scripts/robust build-ubsan $(CASES) $(JOBS)

# The input fuzzer: CASES mutated files of each format through flthost's readers in process, over
# every core; failing cases with their replay commands in build/fuzz-failures.
fuzz: build
	@$(SESSION) scripts/fuzz build $(CASES)

fuzz-ubsan: build-ubsan
	@$(SESSION) scripts/fuzz build-ubsan $(CASES)

# flthost as an outside tester runs it: RUNS mutated files through bin/flthost, 6 at a time.
RUNS ?= 2000
fuzz-cli: build
	@$(SESSION) scripts/fuzz-cli build $(RUNS)

clean:
	rm -rf build build-ubsan out
