# Thin layer over the CMake presets; every target first makes sure the Debian packages are there.
PRESETS := native i386
DEMO_ARGS ?= grab -n 50 --async --set exposure=0.03 --set em_gain=150 --out emccd-out --overwrite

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

SANITIZE_PRESETS := sanitize sanitize-i386

sanitize: deps
	@for p in $(SANITIZE_PRESETS); do \
	  cmake --preset $$p && cmake --build --preset $$p && ctest --preset $$p || exit 1; \
	done

# New inputs go to a scratch corpus and findings to build/fuzz/; the seeds stay as they are.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target emccd-fuzz
	mkdir -p build/fuzz/corpus
	./build/fuzz/bin/emccd-fuzz -max_total_time=$${FUZZ_SECONDS:-60} -timeout=20 \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus tests/fuzz/corpus

soak: deps
	cmake --preset native
	cmake --build --preset native
	ctest --preset soak

clean:
	rm -rf build
