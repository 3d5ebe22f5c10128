# The two commands of README.md, and the pieces they are made of.
#   make run   build everything and serve the configurator on a local port
#   make test  build everything and run every test (also under the sanitizers,
#              and the host's integration tests against the ARMv5 build under qemu)
#   make armv5 the stripped ARMv5 (Debian armel) program, build-armv5/dist/telvohost

RUN_PORT ?= 8080
RUN_DIR  ?= $(CURDIR)/.run
JOBS     ?= 2

BUILD       := build
BUILD_ASAN  := build-asan
BUILD_ARMV5 := build-armv5
PREFIX      ?= /usr/local
DESTDIR     ?=
UNITDIR     ?= /etc/systemd/system

.PHONY: run test deps web configure configure-asan build build-run build-asan test-host test-asan test-web test-e2e clean \
        deps-armv5 configure-armv5 armv5 test-armv5 install

deps:
	@scripts/deps.sh

# The browser application, built into static/ (skipped when nothing changed).
web: deps
	@scripts/web.sh

# Configuring runs after the web build every time: CMake picks the folder to
# embed (static/ once it holds index.html, else web/placeholder) at configure time.
configure: web
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure-asan: web
	@cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DTELVO_SANITIZE=ON >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-asan: configure-asan
	cmake --build $(BUILD_ASAN) -j $(JOBS)

deps-armv5:
	@scripts/deps-armv5.sh

# The station's build: Debian armel (ARMv5TE, soft float) with the cross
# compiler, sized down (bench/size measures each setting). Only the programs:
# the test driver stays a native program that runs them under qemu-arm.
ARMV5_FLAGS := -DCMAKE_TOOLCHAIN_FILE=cmake/armv5-toolchain.cmake -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DTELVO_TESTS=OFF -DTELVO_NEXT=ON -DTELVO_GC_SECTIONS=ON -DTELVO_LTO=ON -DTELVO_PIE=OFF -DTELVO_FAST_RELAY=ON

configure-armv5: web deps-armv5
	@cmake -S . -B $(BUILD_ARMV5) $(ARMV5_FLAGS) >/dev/null

# dist/ holds the stripped programs: telvohost as it ships, and the next
# version under the update server's file name for the update tests.
armv5: configure-armv5
	cmake --build $(BUILD_ARMV5) -j $(JOBS) --target telvohost telvohost_next
	@mkdir -p $(BUILD_ARMV5)/dist
	arm-linux-gnueabi-strip -o $(BUILD_ARMV5)/dist/telvohost $(BUILD_ARMV5)/telvohost
	arm-linux-gnueabi-strip -o $(BUILD_ARMV5)/dist/telvohost-0.4.2-armv5 $(BUILD_ARMV5)/telvohost_next
	@file $(BUILD_ARMV5)/dist/telvohost
	@ls -l $(BUILD_ARMV5)/dist

# Only what the demo needs: the host and the core simulator.
build-run: configure
	cmake --build $(BUILD) -j $(JOBS) --target telvohost TELVOCore

run: build-run
	@mkdir -p $(RUN_DIR)
	@echo "Configurator: http://127.0.0.1:$(RUN_PORT)/  (login admin / admin; core simulator on PATH)"
	@echo "Settings and credentials in $(RUN_DIR)"
	PATH="$(CURDIR)/$(BUILD)/sim-bin:$$PATH" TELVOCORE_STATE_FILE=$(RUN_DIR)/core-state.json $(BUILD)/telvohost --autostart --port $(RUN_PORT) \
	  --configPath $(RUN_DIR)/telvohost.json --secretPath $(RUN_DIR)/telvohost.secrets

test-host: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# Unit and component tests of the browser application.
test-web: web
	cd web && npx vitest run

# The browser application against the real host and the core simulator, in headless Chromium.
test-e2e: build
	cd web && node e2e/run.mjs

# The host's integration tests (session, host commands, relay, update and
# restart in place) against the ARMv5 programs, run by the native test driver
# through qemu user-mode emulation.
test-armv5: build armv5
	scripts/test-armv5.sh $(BUILD) $(BUILD_ARMV5)/dist

test: test-host test-asan test-web test-e2e test-armv5

# The ARMv5 program and its systemd unit (DESTDIR for staging, PREFIX for the program, UNITDIR for the unit).
install: armv5
	install -D -m 0755 $(BUILD_ARMV5)/dist/telvohost $(DESTDIR)$(PREFIX)/bin/telvohost
	sed 's|@BINDIR@|$(PREFIX)/bin|' packaging/telvohost.service >$(BUILD_ARMV5)/telvohost.service
	install -D -m 0644 $(BUILD_ARMV5)/telvohost.service $(DESTDIR)$(UNITDIR)/telvohost.service

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_ARMV5)
