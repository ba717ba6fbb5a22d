#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the whole test suite under valgrind memcheck with leak checking; an
# error or a definite or indirect leak fails its test. Allocation functions a
# test program defines itself (to fail allocations on demand) are left to it;
# they hand on to the C library's, which valgrind replaces.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-valgrind}
supp="$PWD/tests/valgrind.supp"
bash scripts/build.sh \
	"-DMIRVO_TEST_WRAPPER=valgrind;--error-exitcode=99;--leak-check=full;--show-leak-kinds=definite,indirect;--errors-for-leak-kinds=definite,indirect;--track-fds=no;--soname-synonyms=somalloc=nouserintercepts;--suppressions=$supp;-q"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${MIRVO_JOBS:-$(nproc)}"
