#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project, with warnings as errors under Debian's build flags as
# well, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
MIRVO_DEBIAN_FLAGS=1 bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "${MIRVO_JOBS:-$(nproc)}"
