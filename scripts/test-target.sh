#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the project for the camera (32-bit MIPS little-endian, glibc)
# in BUILD_DIR (default: build-mipsel) against the sysroot of
# scripts/build-sysroot.sh and runs the whole test suite under qemu-mipsel.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-mipsel}
sysroot=$(bash scripts/build-sysroot.sh)
# The suite runs against the simulator's stand-ins, the resolution-list
# library's included: an explicit test build, which says so when configured.
bash scripts/build.sh --toolchain cmake/toolchains/mipsel-linux-gnu.cmake \
	-DMIRVO_SYSROOT="$sysroot" -DMIRVO_RESOLUTIONS_LIBRARY=mirvo_sim_resolutions "$@"
echo "test-target: test programs run under $(grep -rho -m1 '"[^"]*qemu-mipsel" "-L" "[^"]*"' "$BUILD_DIR/tests" | head -1 | tr -d '"')"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${MIRVO_JOBS:-$(nproc)}"
