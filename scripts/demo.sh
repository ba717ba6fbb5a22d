#!/usr/bin/env bash
# Builds the project and runs the example program against the streaming
# daemon stand-in, which it starts in a private folder and stops afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build=${BUILD_DIR:-build}

run_dir=$(mktemp -d)
"$build/sim/mirvo-sim-daemon" "$run_dir/mdpsock" &
daemon_pid=$!
trap 'kill "$daemon_pid" 2>/dev/null; wait "$daemon_pid" 2>/dev/null; rm -rf "$run_dir"' EXIT
for _ in $(seq 50); do [ -S "$run_dir/mdpsock" ] && break; sleep 0.1; done

MIRVO_SIM_DAEMON_SOCKET="$run_dir/mdpsock" \
LD_PRELOAD="$PWD/$build/sim/libmirvo_sim_preload.so" \
	"$build/mirvo-open-stream"
