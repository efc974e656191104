# make test   installs dependencies, then builds and runs every test twice: optimised without the
#             sanitizers, and with them (timing faults show in one build and not the other); the
#             sanitizer tree builds at low priority beside the optimised tree's tests
#             (scripts/test-trees.sh)
# make bench  builds without sanitizers, optimised, and runs the benchmarks
# make fuzz   builds every library instrumented for libFuzzer (clang; libzip and libpff too, from
#             Debian's source packages) and runs every fuzz target FUZZ_SECONDS (default 60)
#             each, in parallel; grown corpora stay outside the tree
# make e2e    builds optimised and walks a folder scan through QnConsole on an Xvfb display
#             (scripts/e2e-console.sh; captures and contact sheet in $(REL_BUILD)/e2e)
# make run    builds the server optimised and runs it as a private scanning server (folders under
#             ./var; Ctrl-C stops it)
# make scan DIR=<path>  builds QnScan32 and the server optimised and scans the folder through the
#             private server (the running one, else one started and stopped for the scan)
#             run and scan build only their programs and the modules these load, quietly (the
#             output in $(REL_BUILD)/build-programs.log, shown when the build fails)
# make update-source DIR=<folder> [DEFS=<definitions file>]  makes the folder a virus definitions
#             source for the private server's updates: package, stamp and signature of DEFS
#             (default: the build's Quarn32.qdf), signed with var/rw/update-signing.key (made on
#             first use), whose public half it registers where the update program checks it
# make password [ACCOUNT=Administrator]  sets an account's password for the private server
#             (asked on the terminal; the server must not run meanwhile)
BUILD ?= build
REL_BUILD ?= build-rel
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# Tests run two more than the cores: many wait on servers, displays and time-outs rather than
# compute, but at twice the cores of a larger machine the sanitizer tests slow each other down.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
# Compiler cache keys without this checkout's folder, so a clone elsewhere on the machine hits it.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
# The trees build with clang: with its heap in huge pages (scripts/test-trees.sh) it takes two
# thirds of GCC's time for the optimised tree and less than half for the sanitizer tree (ASan at
# -O0). The benchmarks' tree keeps the system's default compiler.
CLANG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
REL_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_SANITIZE=OFF $(CLANG)
SAN_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON $(CLANG)
# The server with the modules it loads, the update program it starts and the starter; the
# definitions file and the language module. QnScan32 loads its own language module as well.
SERVER_TARGETS = QnEngine QnUnpack QnIntegDb1 Qnrx32 QnRefresh QnLaunch32 QnSupport QnLangEn qn_definitions
SCAN_TARGETS = $(SERVER_TARGETS) QnScan32 QnLangSC
REL_PROGRAMS = QN_CONFIG="$(REL_CONFIG)" JOBS=$(JOBS) ./scripts/build-programs.sh $(REL_BUILD)

.PHONY: deps configure build test bench fuzz clean run install uninstall e2e password update-source

deps:
	@./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(SAN_CONFIG)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: configure
	cmake -S . -B $(REL_BUILD) $(REL_CONFIG)
	JOBS=$(JOBS) TEST_JOBS=$(TEST_JOBS) ./scripts/test-trees.sh $(BUILD) $(REL_BUILD)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_SANITIZE=OFF -DQN_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	./scripts/run-benchmarks.sh $(BENCH_BUILD)

fuzz: deps
	libs=$$(JOBS=$(JOBS) ./scripts/build-fuzz-libs.sh $(FUZZ_BUILD)) || libs=; \
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_FUZZ=ON -DQN_UNITY=OFF \
	  $(CLANG) -DQN_FUZZ_LIBS="$$libs"
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) ./scripts/run-fuzz.sh $(FUZZ_BUILD)

e2e: deps
	cmake -S . -B $(REL_BUILD) $(REL_CONFIG)
	cmake --build $(REL_BUILD) -j $(JOBS)
	./scripts/e2e-console.sh $(REL_BUILD)

run: deps
	@$(REL_PROGRAMS) $(SERVER_TARGETS)
	@./scripts/run-server.sh $(REL_BUILD)

scan: deps
	@test -n "$(DIR)" || { echo "usage: make scan DIR=<folder to scan>"; exit 2; }
	@$(REL_PROGRAMS) $(SCAN_TARGETS)
	@./scripts/scan.sh $(REL_BUILD) "$(DIR)"

update-source: deps
	@test -n "$(DIR)" || { echo "usage: make update-source DIR=<folder> [DEFS=<definitions file>]"; exit 2; }
	@$(REL_PROGRAMS) QnMakeUpdate qn_definitions
	@./scripts/make-update-source.sh $(REL_BUILD) "$(DIR)" $(DEFS)

ACCOUNT ?= Administrator
password: deps
	@$(REL_PROGRAMS) QnEngine
	@./scripts/set-password.sh $(REL_BUILD) $(ACCOUNT)

clean:
	rm -rf $(BUILD) $(REL_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)

# Installs into /opt/quarn32 (PREFIX=... elsewhere) and runs the post-install step; needs root.
PREFIX ?= /opt/quarn32
install: deps
	cmake -S . -B $(REL_BUILD) $(REL_CONFIG)
	cmake --build $(REL_BUILD) -j $(JOBS)
	cmake --install $(REL_BUILD) --prefix $(PREFIX)

uninstall:
	$(PREFIX)/QnUninstall
