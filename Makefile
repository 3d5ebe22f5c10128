# The two commands of README.md, and the pieces they are made of.
#   make run   build everything and serve the configurator on a local port
#   make test  build everything and run every test (also under the sanitizers)

RUN_PORT ?= 8080
RUN_DIR  ?= $(CURDIR)/.run
JOBS     ?= 2

BUILD      := build
BUILD_ASAN := build-asan

.PHONY: run test deps web configure configure-asan build build-run build-asan test-host test-asan test-web test-e2e clean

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

test: test-host test-asan test-web test-e2e

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
