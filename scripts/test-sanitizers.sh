#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite; any sanitizer report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-asan}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
bash scripts/build.sh -DMIRVO_SANITIZE=ON
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${MIRVO_JOBS:-$(nproc)}"
