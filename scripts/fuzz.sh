#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang and runs them side by side, each
# one first over every input that once found a fault
# (fuzz/regressions/TARGET), then for FUZZ_SECONDS (default 60) from its
# seeds: those kept as files (fuzz/corpus/TARGET) and those the build writes
# from the protocol's definitions (BUILD/fuzz/corpus/TARGET, the frame
# messages). A crash, a leak or a sanitizer report in any of them fails the
# run.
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
# One target's run: its regression inputs, then FUZZ_SECONDS from its corpus.
# Prints its summary line, or the tail of its log and the reason, and fails.
fuzz_target() {
	local target=$1
	local program="$build/fuzz/${target}_fuzz"
	if [ -d "fuzz/regressions/$target" ]; then
		"$program" -runs=1 "fuzz/regressions/$target"/* >"$build/$target.regressions.log" 2>&1 || {
			cat "$build/$target.regressions.log"
			echo "fuzz: $target fails on a recorded regression input" >&2
			return 1
		}
	fi
	local corpus="$build/corpus/$target"
	mkdir -p "$corpus"
	# The seeds replace their earlier copies, so that seeds written from a
	# changed definition are taken as they are now.
	local seeds
	for seeds in "fuzz/corpus/$target" "$build/fuzz/corpus/$target"; do
		if [ -d "$seeds" ]; then
			cp "$seeds"/* "$corpus/"
		fi
	done
	local log="$build/$target.log"
	if ! "$program" -max_total_time="$seconds" -artifact_prefix="$build/$target-" \
		-print_final_stats=1 "$corpus" >"$log" 2>&1; then
		tail -n 60 "$log"
		echo "fuzz: $target found a fault; the input is in $build/$target-*" >&2
		return 1
	fi
	local runs units
	runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
	units=$(ls "$corpus" | wc -l)
	echo "fuzz: $target: $runs executions in ${seconds}s, corpus $units inputs, 0 crashes"
}

# The targets run side by side, each for the same time; each one's output
# is shown once all have ended, so that the lines do not interleave.
pids=()
targets=()
for seeds in fuzz/corpus/*/ "$build"/fuzz/corpus/*/; do
	[ -d "$seeds" ] || continue
	target=$(basename "$seeds")
	case " ${targets[*]} " in
	*" $target "*) continue ;;
	esac
	fuzz_target "$target" >"$build/$target.summary" 2>&1 &
	pids+=($!)
	targets+=("$target")
done
status=0
for i in "${!pids[@]}"; do
	wait "${pids[$i]}" || status=1
	cat "$build/${targets[$i]}.summary"
done
exit $status
