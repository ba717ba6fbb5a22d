#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo: builds the library, the simulator and the examples (in
# BUILD_DIR, default build-demo/), then runs the example mirvo-grab on the
# simulated camera (mirvo-sim with its built-in camera), once for a JPEG
# stream and once for a portrait Y800 stream, and mirvo-native-grab on the
# camera driver's native path. The frames are left in DEMO_DIR (default:
# demo-frames/).
set -euo pipefail
cd "$(dirname "$0")/.."
# A build of its own without the tests and the GStreamer plugin, which need
# what only scripts/install-deps.sh without --demo installs (also where CI
# asks build.sh for the plugin), and without the benchmarks, which the demo
# does not run.
build=${BUILD_DIR:-build-demo}
BUILD_DIR=$build bash scripts/build.sh -DBUILD_TESTING=OFF -DMIRVO_BUILD_BENCH=OFF -DMIRVO_GSTREAMER=OFF
out=${DEMO_DIR:-demo-frames}
rm -rf "$out"
mkdir -p "$out"

sim="$build/sim/mirvo-sim"
echo "== mirvo-grab: the camera's first stream (JPEG), 30 frames"
"$sim" -- "$build/examples/mirvo-grab" -q -n 30 -o "$out/jpeg"
echo "== mirvo-grab: a portrait Y800 stream, rows at a 16-byte stride, 5 frames"
"$sim" -- "$build/examples/mirvo-grab" -n 5 -o "$out/y800" \
	video/x-raw-yuv "resolution=1080x1920&fps=15&sdk_format=Y800"
echo "== mirvo-native-grab: 5 images from the driver's native path"
"$sim" -- "$build/examples/mirvo-native-grab" -q -n 5 -o "$out/native" 320x240
echo "== frames left in $out/: $(find "$out" -type f | wc -l) files"
