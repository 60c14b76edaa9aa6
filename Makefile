# Build, test and demo for both deliverables. Everything runs on Debian: mingw-w64 cross-builds
# the Windows binaries, Wine (inside Xvfb) runs them for the tests: the 64-bit builds directly,
# the shipped 32-bit builds in Wine's WoW64 mode, or where the machine refuses 32-bit code, in a
# 32-bit Wine under qemu-i386 user-mode emulation.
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
# test hosts, stand-ins and unit tests), the 64-bit tree the 64-bit builds. scripts/x86-mode says
# how this machine runs 32-bit programs: in Wine's WoW64 mode where it runs 32-bit code, else in a
# 32-bit Wine under qemu-i386 (scripts/setup sets that up); the suites follow the mode where a
# 32-bit Windows and WoW64 differ, and the run says which one ran. Should neither be possible,
# the 32-bit tree is built but not tested (nor the 64-bit tree's runs of the x86 installers): that
# is said at the start and at the end, and REQUIRE_X86=1 makes it a failure. In the emulated
# 32-bit Wine a process takes seconds to start, so there each unit test program runs all its tests
# in one process (TESSEL_GTEST_WHOLE), not one process per test.
# The archive core's native tests come first (clang, sanitizers, no Wine); their failure fails
# the run too, after the Wine suites.
test: dist build
	@status=0; untested=""; tests/native/run --build $(CURDIR)/$(BUILD)/native || status=1; mode=$$(scripts/x86-mode) || exit 1; export TESSEL_X86_MODE=$$mode; \
	for arch in i686 x86_64; do \
	  how=""; \
	  if [[ $$arch == i686 ]]; then \
	    case $$mode in \
	      wow64) how=" (32-bit programs in Wine's WoW64 mode)" ;; \
	      emulated) how=" (32-bit programs in a 32-bit Wine under qemu-i386 emulation)" ;; \
	      *) untested="== i686: NOT TESTED: this machine cannot run 32-bit code and the emulation is not set up (scripts/x86-emulation), so Wine cannot start the 32-bit builds; they were built, none of their tests ran (nor the 64-bit tree's runs of the x86 installers)"; \
	         export TESSEL_NO_X86_CODE=1; \
	         echo "$$untested"; \
	         [[ "$(REQUIRE_X86)" != 1 ]] || status=1; \
	         continue ;; \
	    esac; \
	  fi; \
	  whole=OFF; [[ $$arch == i686 && $$mode == emulated ]] && whole=ON; \
	  cmake -DTESSEL_GTEST_WHOLE=$$whole $(BUILD)/$$arch >/dev/null || status=1; \
	  echo "== $$arch: ctest$$how"; start=$$SECONDS; \
	  rm -f $(BUILD)/$$arch/wine-gtest-retries.log; \
	  scripts/wine-run --build $(BUILD)/$$arch --setup-only >/dev/null || status=1; \
	  (cd $(BUILD)/$$arch && ctest -j 2 --output-on-failure $(CTEST_ARGS)) || status=1; \
	  echo "== $$arch: ctest took $$((SECONDS - start)) s"; \
	  $(CURDIR)/scripts/winebed-stop $(CURDIR)/$(BUILD)/$$arch; \
	done; \
	for arch in i686 x86_64; do \
	  log=$(BUILD)/$$arch/wine-gtest-retries.log; \
	  echo "== $$arch: Wine ended a test program before its main $$(cat $$log 2>/dev/null | wc -l) time(s), each started again$$([[ -s $$log ]] && echo " (see $$log)")"; \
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
