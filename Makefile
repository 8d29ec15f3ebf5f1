# Thin layer over the CMake workflow presets; every target first installs missing Debian packages.
PRESETS := native i386
SANITIZE_PRESETS := sanitize sanitize-i386
DEMO_ARGS ?= grab -n 50 --async --set exposure=0.03 --set em_gain=150 --out emccd-out --overwrite

# The tests run side by side, one per core; set CTEST_PARALLEL_LEVEL to choose another number.
CTEST_PARALLEL_LEVEL ?= $(shell nproc)
export CTEST_PARALLEL_LEVEL

.PHONY: deps demo test bench sanitize fuzz soak clean

deps:
	@./scripts/ensure-deps

demo: deps
	cmake --workflow --preset demo
	./build/native/bin/emccd-acq $(DEMO_ARGS)

# A workflow configures, builds and tests one configure preset, so each preset is one workflow.
test: deps
	@for p in $(PRESETS); do cmake --workflow --preset $$p || exit 1; done

bench: deps
	cmake --workflow --preset bench
	./build/native/bin/emccd-bench
	@if [ -n "$$(ls build/native/python/emccdgrab.*.so 2>/dev/null)" ]; then \
	  /usr/bin/python3 bench/python_stream.py build/native; fi

sanitize: deps
	@for p in $(SANITIZE_PRESETS); do cmake --workflow --preset $$p || exit 1; done

# New inputs go to a scratch corpus and findings to build/fuzz/; the seeds stay as they are.
fuzz: deps
	cmake --workflow --preset fuzz
	mkdir -p build/fuzz/corpus
	./build/fuzz/bin/emccd-fuzz -max_total_time=$${FUZZ_SECONDS:-60} -timeout=20 \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus tests/fuzz/corpus

soak: deps
	cmake --workflow --preset soak

clean:
	rm -rf build
