#!/usr/bin/env bash
# Runs the whole test suite under valgrind memcheck with leak checking; an
# error or a definite or indirect leak fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-valgrind}
supp="$PWD/tests/valgrind.supp"
bash scripts/build.sh \
	"-DMIRVO_TEST_WRAPPER=valgrind;--error-exitcode=99;--leak-check=full;--show-leak-kinds=definite,indirect;--errors-for-leak-kinds=definite,indirect;--track-fds=no;--suppressions=$supp;-q"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
