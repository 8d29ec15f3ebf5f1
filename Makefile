# Thin layer over the CMake presets; every target first makes sure the Debian packages are there.
PRESETS := native i386
DEMO_ARGS ?= grab --frames 100 --async --out emccd-out

.PHONY: deps demo test bench sanitize fuzz soak clean

deps:
	@./scripts/ensure-deps

demo: deps
	cmake --preset native
	cmake --build --preset native --target emccd-acq
	./build/native/bin/emccd-acq $(DEMO_ARGS)

test: deps
	@for p in $(PRESETS); do \
	  cmake --preset $$p && cmake --build --preset $$p && ctest --preset $$p || exit 1; \
	done

bench: deps
	cmake --preset native
	cmake --build --preset native --target emccd-bench
	./build/native/bin/emccd-bench

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target emccd-fuzz
	./build/fuzz/bin/emccd-fuzz -max_total_time=$${FUZZ_SECONDS:-60} tests/fuzz/corpus

soak: deps
	cmake --preset native
	cmake --build --preset native
	ctest --preset soak

clean:
	rm -rf build
