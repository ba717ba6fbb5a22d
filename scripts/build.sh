#!/usr/bin/env bash
# Configures and builds the project in BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVO_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
