# make run    builds and starts Sorvik (under xvfb-run when there is no display)
# make test   builds and runs every suite, ending with CTest's summary
# make bench  builds and runs the benchmarks (not part of make test)
# make fuzz   fuzzes the request reader and the upload names for a bounded time
# make windows        cross-builds sorvik.exe (the Win32 shell with WebView2), its installer and zip, and every
#                     C++ test, the harness and the test programs of the Win32 window, for Windows
# make windows-test   runs those under Wine (make test runs it too where Wine is installed)
# Each target installs what it needs first (tools/setup with its groups):
# make run only what building and starting the program need, make test the rest.

BUILD := build
SANITIZE_BUILD := build-sanitize
TSAN_BUILD := build-tsan
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS := 60
# A fixed seed makes a run repeatable: the same inputs in the same order.
FUZZ_SEED := 1
# ccache, where installed, shares compiled objects between build folders and
# checkouts (paths below the checkout are made relative for it).
CCACHE := $(shell command -v ccache 2>/dev/null)
export CCACHE_BASEDIR ?= $(CURDIR)
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(CI),-DSORVIK_WERROR=ON) \
  $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
JOBS := $(shell nproc)

.PHONY: all setup build run test sanitize-test tsan-test bench fuzz package format windows windows-test

all: build

# The groups of tools/setup that a target needs; make setup installs them all.
SETUP_GROUPS := run
setup:
	@tools/setup $(SETUP_GROUPS)
test: SETUP_GROUPS := run test windows package
# The C++ tests read archives back with unzip, 7z, bsdtar and Python, which
# the test group installs.
sanitize-test: SETUP_GROUPS := run test
tsan-test: SETUP_GROUPS := run test
fuzz: SETUP_GROUPS := run fuzz
windows: SETUP_GROUPS := run windows
windows-test: SETUP_GROUPS := run test windows
package: SETUP_GROUPS := run package
ifeq ($(MAKECMDGOALS),setup)
SETUP_GROUPS := run test fuzz windows package
endif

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
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DSORVIK_SANITIZE=ON -DSORVIK_GTK_SHELL=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure --timeout 900 -L cpp

# The C++ tests once more, built with ThreadSanitizer: the server's threads
# share state, and a data race fails the test that ran into it.
tsan-test: setup
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DSORVIK_TSAN=ON -DSORVIK_GTK_SHELL=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure --timeout 900 -L cpp

# libFuzzer under ASan and UBSan, built with clang in its own folder. Each
# target starts from its committed seeds (which also hold the regression cases)
# and runs FUZZ_SECONDS; a crash stops make and leaves its input in $(FUZZ_BUILD).
FUZZ_TARGETS := read_request safe_name
fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
	  -DSORVIK_SANITIZE=ON -DSORVIK_FUZZ=ON -DSORVIK_GTK_SHELL=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target && \
	  $(FUZZ_BUILD)/tests/server/fuzz/fuzz_$$target -max_total_time=$(FUZZ_SECONDS) -max_len=20000 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$target tests/server/fuzz/corpus/$$target || exit 1; \
	done

# Offering many files at once, then the phone server against nginx, nc and wrk
# on loopback, from its own Release build. Its extra Debian packages are
# installed here only, not by setup.
BENCH_BUILD := build-bench
bench:
	@tools/setup run bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DSORVIK_GTK_SHELL=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target sorvik_server_harness sorvik_offer_bench sorvik_transfer_records_bench
	$(BENCH_BUILD)/bench/sorvik_offer_bench
	$(BENCH_BUILD)/bench/sorvik_transfer_records_bench
	bench/phone_server_bench.sh $(BENCH_BUILD)/tests/server/sorvik_server_harness

# Windows x86-64 with MinGW-w64, statically linked, into $(WINDOWS_BUILD).
WINDOWS_BUILD := build-windows
# Without MinGW-w64, Wine or the .NET SDK (which restores the WebView2 SDK) both
# targets say what to install and skip, so a plain Linux machine still builds.
WINDOWS_MISSING := $(strip $(if $(shell command -v x86_64-w64-mingw32-g++-posix 2>/dev/null),,MinGW-w64 (g++-mingw-w64-x86-64-posix),) \
  $(if $(wildcard /usr/lib/wine/wine64),,Wine (wine64),) $(if $(shell command -v dotnet 2>/dev/null),,the .NET SDK (dotnet),))
windows: setup
ifneq ($(WINDOWS_MISSING),)
	@echo "Skipping the Windows build and its tests: install $(WINDOWS_MISSING)" | sed 's/,$$/./'
else
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release \
	  $(if $(CI),-DSORVIK_WERROR=ON) $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
endif

# Without the tools, the windows target has said what to install.
windows-test: windows
ifeq ($(WINDOWS_MISSING),)
	tools/windows-test $(WINDOWS_BUILD)
endif

# The Debian package, with dependencies worked out from the program's libraries:
# $(BUILD)/sorvik_<version>_<arch>.deb
package: build
	cd $(BUILD) && cpack -G DEB

format:
	find src tests bench -name '*.cpp' -o -name '*.hpp' | xargs clang-format -i
