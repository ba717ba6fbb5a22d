#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one: first over every
# input that once found a fault (fuzz/regressions/TARGET), then for
# FUZZ_SECONDS (default 60) from the seed corpus (fuzz/corpus/TARGET). A
# crash, a leak or a sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S . -B "$build" -DMIRVO_FUZZ=ON -DBUILD_TESTING=OFF \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

# Allocations beyond 64 MiB fail as they would on the camera, so that a frame
# header announcing gigabytes exercises the library's allocation failure
# instead of making every run slow.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for seeds in fuzz/corpus/*/; do
	target=$(basename "$seeds")
	program="$build/fuzz/${target}_fuzz"
	if [ -d "fuzz/regressions/$target" ]; then
		"$program" -runs=1 "fuzz/regressions/$target"/* >"$build/$target.regressions.log" 2>&1 || {
			cat "$build/$target.regressions.log"
			echo "fuzz: $target fails on a recorded regression input" >&2
			exit 1
		}
	fi
	corpus="$build/corpus/$target"
	mkdir -p "$corpus"
	cp -n "$seeds"* "$corpus/" 2>/dev/null || true
	log="$build/$target.log"
	if ! "$program" -max_total_time="$seconds" -artifact_prefix="$build/$target-" \
		-print_final_stats=1 "$corpus" >"$log" 2>&1; then
		tail -n 60 "$log"
		echo "fuzz: $target found a fault; the input is in $build/$target-*" >&2
		exit 1
	fi
	runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
	units=$(ls "$corpus" | wc -l)
	echo "fuzz: $target: $runs executions in ${seconds}s, corpus $units inputs, 0 crashes"
done
