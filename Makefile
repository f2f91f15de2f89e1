# Two ways in on a fresh machine: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN64_BUILD ?= build-win64
WIN32_BUILD ?= build-win32
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: all build tool run test test-sanitize clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The tool alone, without the tests.
tool: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ovrmap

# Runs the tool on the sample analysis in example/ (it waits for a key),
# then shows which vertices got a count: their numbers are those of the
# README's list (line of the vector less its two header lines), their
# names those the tool is built with.
run: tool
	cd example && ../$(BUILD)/ovrmap
	@sed -n 's/^ *"\([A-Z ]*\)",$$/\1/p' app/categories.cpp | \
	  awk 'NR == FNR { name[NR] = $$0; next } \
	    FNR > 2 && $$1 != 0 { n++; found = found sprintf("  %3d  %-47s %7s\n", FNR - 2, name[FNR - 2], $$1) } \
	    END { printf "\nexample/ovmp.vec: %d of the 222 categories got a count (vertex, category, count):\n%s", n, found }' \
	  - example/ovmp.vec

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DOVRMAP_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# ovrmap.exe for 64-bit and 32-bit Windows, cross-built with mingw-w64 and
# linked statically: each runs with no DLL beside it.
.PHONY: windows
windows:
	cmake -S . -B $(WIN64_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
	cmake --build $(WIN64_BUILD) -j $(JOBS)
	cmake -S . -B $(WIN32_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
	cmake --build $(WIN32_BUILD) -j $(JOBS)
