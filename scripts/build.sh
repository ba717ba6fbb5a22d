#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the project in BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# CI builds the GStreamer plugin in any case: a missing GStreamer fails there
# instead of leaving the plugin out.
gstreamer=()
[ "${CI:-}" != true ] || gstreamer=(-DMIRVO_GSTREAMER=ON)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVO_WERROR=ON "${gstreamer[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
