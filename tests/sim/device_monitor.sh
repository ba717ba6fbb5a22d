#!/bin/sh
# SPDX-License-Identifier: MIT
# device_monitor.sh MIRVO_SIM PLUGIN_DIR: the guide's
#   mirvo-sim -- gst-device-monitor-1.0 Video/Source
# with a fresh registry, so that gst-plugin-scanner loads every installed
# plugin under the simulator's preload (the camera plugins' tracing library
# among them), bounded so that a hang fails. It lists the camera's streams.
set -eu
sim=$1
plugins=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"
export GST_REGISTRY_1_0="$work/registry.bin"
export GST_PLUGIN_PATH_1_0="$plugins${GST_PLUGIN_PATH_1_0:+:$GST_PLUGIN_PATH_1_0}"
status=0
timeout -k 10 120 "$sim" -- gst-device-monitor-1.0 Video/Source >"$work/out" 2>&1 || status=$?
cat "$work/out"
if [ "$status" -ne 0 ]; then
	echo "device_monitor.sh: mirvo-sim ended with status $status (124 or 137: it hung)"
	exit 1
fi
if ! grep -q 'name  : Camera stream 0 (image/jpeg resolution=1280x720&fps=15)' "$work/out"; then
	echo "device_monitor.sh: the camera's first stream is not listed"
	exit 1
fi
