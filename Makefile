# The two commands of README.md, and the pieces they are made of.
#   make run   build everything and serve the configurator on a local port
#   make test  build everything and run every test (also under the sanitizers)

RUN_PORT ?= 8080
RUN_DIR  ?= $(CURDIR)/.run
JOBS     ?= 2

BUILD      := build
BUILD_ASAN := build-asan

.PHONY: run test deps build build-run build-asan test-host test-asan clean

deps:
	@scripts/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(BUILD_ASAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DTELVO_SANITIZE=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(BUILD_ASAN)/CMakeCache.txt
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# Only what the demo needs: the host and the core simulator.
build-run: deps $(BUILD)/CMakeCache.txt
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

test: test-host test-asan

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
