# Build, test and demo for both deliverables. Everything runs on Debian: mingw-w64 cross-builds
# the Windows binaries, Wine (inside Xvfb) runs them for the tests: the 64-bit builds directly,
# the shipped 32-bit builds in Wine's WoW64 mode.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup configure build dist test demo bench fuzz clean

all: dist

setup:
	@scripts/setup

$(BUILD)/%/CMakeCache.txt:
	cmake -S . -B $(BUILD)/$* -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$*-w64-mingw32.cmake \
	  $(CMAKE_FLAGS)

# A 32-bit tree configured before it had tests would otherwise run none, silently.
configure: setup $(BUILD)/i686/CMakeCache.txt $(BUILD)/x86_64/CMakeCache.txt
	@for arch in i686 x86_64; do \
	  if grep -q '^BUILD_TESTING:BOOL=OFF' $(BUILD)/$$arch/CMakeCache.txt; then \
	    cmake -DBUILD_TESTING=ON $(BUILD)/$$arch >/dev/null; fi; \
	done

build: configure
	cmake --build $(BUILD)/i686 -j $(JOBS)
	cmake --build $(BUILD)/x86_64 -j $(JOBS)

# dist/ holds exactly the deliverables, laid out as users install them.
dist: configure
	cmake --build $(BUILD)/i686 -j $(JOBS) --target vaultkeep vexsetup vexsetup_wide
	cmake --build $(BUILD)/x86_64 -j $(JOBS) --target vaultkeep vexsetup vexsetup_wide
	rm -rf dist
	cmake --install $(BUILD)/i686 --component deliverables --prefix dist >/dev/null
	cmake --install $(BUILD)/x86_64 --component deliverables --prefix dist >/dev/null
	@find dist -type f | sort

# Every suite runs in both build trees: the 32-bit tree runs the shipped binaries (and 32-bit
# test hosts, stand-ins and unit tests), the 64-bit tree the 64-bit builds. On a machine that
# cannot run 32-bit code at all (scripts/x86-check tells), the 32-bit tree is built but its tests
# cannot run, nor the 64-bit tree's runs of 32-bit installers (TESSEL_NO_X86_CODE tells them):
# that is said at the start and at the end, and REQUIRE_X86=1 makes it a failure.
test: dist build
	@status=0; untested=""; for arch in i686 x86_64; do \
	  if [[ $$arch == i686 ]]; then \
	    scripts/x86-check $(BUILD)/i686; check=$$?; \
	    if [[ $$check == 2 ]]; then \
	      untested="== i686: NOT TESTED: this machine cannot run 32-bit code, so Wine cannot start the 32-bit builds; they were built, none of their tests ran (nor the 64-bit tree's runs of the x86 installers)"; \
	      export TESSEL_NO_X86_CODE=1; \
	      echo "$$untested"; \
	      [[ "$(REQUIRE_X86)" != 1 ]] || status=1; \
	      $(CURDIR)/scripts/winebed-stop $(CURDIR)/$(BUILD)/i686; \
	      continue; \
	    fi; \
	  fi; \
	  echo "== $$arch: ctest"; \
	  (cd $(BUILD)/$$arch && ctest -j 2 --output-on-failure $(CTEST_ARGS)) || status=1; \
	  $(CURDIR)/scripts/winebed-stop $(CURDIR)/$(BUILD)/$$arch; \
	done; \
	if [[ -n $$untested ]]; then echo "$$untested"; fi; \
	exit $$status

demo: dist
	@scripts/demo

bench: dist
	@bench/run

# Not a test: the fuzz targets share FUZZ_SECONDS (default 60) each, natively under ASan and
# UBSan, each stopping after FUZZ_RUNS executions (default 10 million) and leaving the rest of
# its time to the others; they keep what they learn in tests/fuzz/corpus/. `make test` runs a
# short smoke run of each instead.
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 10000000
fuzz: setup
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) JOBS=$(JOBS) tests/fuzz/run --build $(CURDIR)/$(BUILD)/fuzz

clean:
	rm -rf $(BUILD) dist
