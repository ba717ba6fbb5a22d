#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# mirvosrc straight into a synchronising sink (no queue) on the simulated
# camera at its own pace: for each stream, the wall time of N buffers and the
# spacing of their PTS, and whether the sink asked for queues.
# Usage: bench/mirvosrc-pacing.sh [BUILD_DIR] [N]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
n=${2:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH_1_0=$build/gst GST_REGISTRY_1_0=$work/registry.bin
for caps in "video/x-h264,width=1280,height=720,framerate=30/1" \
            "video/x-h264,width=1920,height=1080,framerate=30/1" \
            "image/jpeg,width=1280,height=720,framerate=15/1"; do
	start=$(date +%s.%N)
	"$build/sim/mirvo-sim" -- gst-launch-1.0 -v mirvosrc num-buffers="$n" ! "$caps" \
		! fakesink sync=true silent=false >"$work/out.txt" 2>&1
	end=$(date +%s.%N)
	queues=$(grep -c "add queues" "$work/out.txt" || true)
	grep -o 'pts: [0-9:.]*' "$work/out.txt" | awk -v s="$start" -v e="$end" -v caps="$caps" -v q="$queues" '
		{ split($2, a, ":"); t = a[1] * 3600 + a[2] * 60 + a[3]
		  if (c > 0) { d = t - p; sum += d; if (d > mx) mx = d }
		  p = t; c++ }
		END { printf "%s: %d buffers in %.2f s, PTS %.1f ms apart (%.1f fps), at most %.1f ms; %d requests for queues\n",
		      caps, c, e - s, 1000 * sum / (c - 1), (c - 1) / sum, 1000 * mx, q }'
done
