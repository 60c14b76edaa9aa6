# Build, test and demo for both deliverables. Everything runs on Debian: mingw-w64 cross-builds
# the Windows binaries, Wine (inside Xvfb) runs the 64-bit ones for the tests.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all setup configure build dist test demo bench clean

all: dist

setup:
	@scripts/setup

$(BUILD)/%/CMakeCache.txt:
	cmake -S . -B $(BUILD)/$* -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/$*-w64-mingw32.cmake \
	  $(CMAKE_FLAGS) $(if $(filter i686,$*),-DBUILD_TESTING=OFF,)

configure: setup $(BUILD)/i686/CMakeCache.txt $(BUILD)/x86_64/CMakeCache.txt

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

test: dist build
	cd $(BUILD)/x86_64 && ctest -j 2 --output-on-failure $(CTEST_ARGS); \
	  status=$$?; $(CURDIR)/scripts/winebed-stop $(CURDIR)/$(BUILD)/x86_64; exit $$status

demo: dist
	@scripts/demo

bench: dist
	@bench/run

clean:
	rm -rf $(BUILD) dist
