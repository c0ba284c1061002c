# Entry points: `make run` and `make test` work on a fresh Debian 12 machine (they install what
# they need first). Builds use Ninja in build/ (RelWithDebInfo) and build-asan/ (sanitizers).

BUILD      := build
ASAN_BUILD := build-asan
# Compile jobs: one a core, at most 8 (a job can take a gigabyte). Tests keep to TEST_JOBS, as
# several timing tests run beside each other.
JOBS       ?= $(shell n=$$(nproc 2>/dev/null || echo 2); echo $$((n > 8 ? 8 : n)))
TEST_JOBS  ?= 2
PLAYER     := $(BUILD)/korvane-tessaly
MEDIA      := $(BUILD)/videos
DEMO_MEDIA := $(BUILD)/demo-videos

SANITIZER_ENV := UBSAN_OPTIONS=print_stacktrace=1
# CMake lists each test program's tests right after linking it; the Qt ones need a platform even
# for that, and a build must not need a display.
BUILD_ENV := QT_QPA_PLATFORM=offscreen

.PHONY: all deps deps-build build build-asan run test clean bench bench-sync fuzz soak deb deb-check

all: build

deps:
	scripts/install-deps.sh

deps-build:
	scripts/install-deps.sh --build

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_WERROR=ON
	$(BUILD_ENV) cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKT_WERROR=ON \
	  -DKT_SANITIZE=ON -DKT_E2E=OFF
	$(BUILD_ENV) $(SANITIZER_ENV) cmake --build $(ASAN_BUILD) -j $(JOBS)

# Plays from build/videos when it holds anything, else from demo clips made on first use.
# `make run WEB=8080` also serves the web console on port 8080 for this run.
WEB ?=
run: build
	@args="$(if $(WEB),--web-port $(WEB))"; \
	if [ -z "$$(ls -A $(MEDIA) 2>/dev/null)" ]; then \
	  scripts/make-demo-media.sh $(DEMO_MEDIA); \
	  echo "$(MEDIA) is empty: playing the demo clips in $(DEMO_MEDIA)"; \
	  args="$$args --media-dir $(DEMO_MEDIA)"; \
	fi; \
	echo "Drive it with e.g. $(BUILD)/artnet-send 1 0 0 255 0 0 128 (video 1, full light)"; \
	if [ -n "$(WEB)" ]; then \
	  echo "Web console: http://localhost:$(WEB)/ (the first visitor chooses its password)"; \
	else \
	  echo "For the web console: make run WEB=8080, or [web] enabled=1 in the settings"; \
	fi; \
	if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No graphical display (DISPLAY and WAYLAND_DISPLAY are unset): the player runs on a"; \
	  echo "virtual display (Xvfb) that you cannot see. Stop it with Ctrl-C."; \
	  exec scripts/with-x.sh $(PLAYER) $$args; \
	fi; \
	exec $(PLAYER) $$args

# Runs every suite, then fails if any of them failed.
# An end-to-end test that fails is run once more: the on-screen timing tests (frames held within
# a few ms) fail now and then on a busy two-core machine. The first failure's output still shows.
test: build build-asan
	@status=0; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS) -L 'unit|show|widget' || status=1; \
	scripts/with-x.sh ctest --test-dir $(BUILD) --output-on-failure --repeat until-pass:2 -L e2e \
	  || status=1; \
	$(SANITIZER_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(TEST_JOBS) || status=1; \
	if [ $$status -ne 0 ]; then echo "make test: some tests FAILED (see above)"; fi; \
	exit $$status

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD)

# A Debian package of the installed player (prefix /usr, no tests) in build-deb/.
DEB_BUILD := build-deb

# Needs only what the build needs (scripts/install-deps.sh --build). The maintainer named in the
# package is a setting: make deb KT_MAINTAINER="Jo Bloggs <jo@example.org>".
deb: deps-build
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_WERROR=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr -DKT_BUILD_TESTS=OFF -DKT_E2E=OFF \
	  $(if $(KT_MAINTAINER),-DKT_MAINTAINER="$(KT_MAINTAINER)")
	cmake --build $(DEB_BUILD) -j $(JOBS) --target korvane-tessaly artnet-send kt_changelog
	cd $(DEB_BUILD) && cpack -G DEB
	@ls $(DEB_BUILD)/*.deb

# Lints the package (lintian), installs it on a clean Debian 12 root (debootstrap, chroot), plays
# a clip with it there as an unprivileged user on Xvfb, and removes it. Needs root and the Debian
# mirror; downloads some hundred MB the first time. Not part of test.
deb-check: deb
	scripts/check-deb.sh

# Speed and resource figures of the real program beside bare libvlc and mpv, on a virtual display
# of its own, as one table (row, figure, target, holds); builds build-bench/ first. Needs a quiet
# machine: figures taken while other work runs are noisy.
bench: deps
	python3 bench/run.py

# Three players in network namespaces of their own, each on its own virtual display and with a
# clock of its own (200 ppm fast, 200 ppm slow, a day ahead), in one sync group, watched frame
# by frame from outside: cue start spread with and without sync packets, steady spread over
# SYNC_MINUTES of a looping clip, a late joiner and the leader's loss. Needs root; builds
# build-sync/ first. SYNC_ARGS passes more (e.g. --only steady,late --cues 40).
SYNC_MINUTES ?= 10

bench-sync: deps
	python3 bench/sync_group.py --minutes $(SYNC_MINUTES) $(SYNC_ARGS)

# A long run of the player under a scripted desk (soak-desk, 44 packets/s) on a virtual display
# of its own; reports memory and descriptors, fails on a crash or an unanswered Esc.
SOAK_SECONDS ?= 600

soak: build
	SOAK_SECONDS=$(SOAK_SECONDS) scripts/soak.sh $(BUILD)

# libFuzzer targets (clang, address and undefined-behaviour sanitizers) in build-fuzz/. Each runs
# FUZZ_SECONDS on build-fuzz/corpus-work/<target>, which starts as a copy of fuzz/corpus/<target>
# and keeps what the runs find. Crash inputs go to build-fuzz/artifacts/<target>/.
FUZZ_BUILD   := build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_artdmx fuzz_ini fuzz_datagram fuzz_artnet_node fuzz_sacn fuzz_source_filter \
                fuzz_sync fuzz_rdm fuzz_web_request fuzz_group

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKT_BUILD_FUZZ=ON -DKT_BUILD_TESTS=OFF -DKT_E2E=OFF
	$(BUILD_ENV) cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	@status=0; summary=""; \
	for t in $(FUZZ_TARGETS); do \
	  work=$(FUZZ_BUILD)/corpus-work/$$t; art=$(FUZZ_BUILD)/artifacts/$$t; \
	  log=$(FUZZ_BUILD)/logs/$$t.log; \
	  rm -rf $$art; mkdir -p $$work $$art $(FUZZ_BUILD)/logs; \
	  cp -u fuzz/corpus/$$t/* $$work/; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s (log: $$log)"; \
	  $(BUILD_ENV) $(SANITIZER_ENV) $(FUZZ_BUILD)/$$t $$work -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=30 -print_final_stats=1 -artifact_prefix=$$art/ >$$log 2>&1; rc=$$?; \
	  runs=$$(sed -n 's/^stat::number_of_executed_units: *//p' $$log); \
	  found=$$(ls $$art); \
	  if [ $$rc -eq 0 ] && [ -z "$$found" ]; then \
	    line="$$t: $${runs:-?} executions, no crash"; \
	  else \
	    status=1; line="$$t: $${runs:-?} executions, CRASH (exit $$rc): $$art/$$found"; \
	    tail -n 40 $$log; \
	  fi; \
	  echo "$$line"; summary="$$summary$$line\n"; \
	done; \
	printf '\nmake fuzz, $(FUZZ_SECONDS) s per target:\n%b' "$$summary"; \
	exit $$status
