#!/usr/bin/env bash
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite; any sanitizer report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-asan}
# Programs run under mirvo-sim get its stand-in library preloaded ahead of
# the sanitizer runtime, which is fine for them but trips ASan's check that
# its runtime is loaded first.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:verify_asan_link_order=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
bash scripts/build.sh -DMIRVO_SANITIZE=ON
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
