# make run    builds and starts Sorvik (under xvfb-run when there is no display)
# make test   builds and runs every suite, ending with CTest's summary
# make bench  builds and runs the benchmarks (not part of make test)
# Each target installs what it needs first (tools/setup).

BUILD := build
SANITIZE_BUILD := build-sanitize
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(CI),-DSORVIK_WERROR=ON)
JOBS := $(shell nproc)

.PHONY: all setup build run test sanitize-test bench fuzz package format

all: build

setup:
	@tools/setup

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY" ]; then exec $(BUILD)/sorvik; \
	else exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- $(BUILD)/sorvik; fi

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 900

# The C++ tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize-test: setup
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DSORVIK_SANITIZE=ON -DSORVIK_BUILD_SHELL=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure --timeout 900 -L cpp

# The Debian package, with dependencies worked out from the program's libraries:
# $(BUILD)/sorvik_<version>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

format:
	find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i
