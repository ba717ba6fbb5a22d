#!/usr/bin/env bash
# Builds the project and runs the frame benchmark; arguments go to it
# (--seconds S per measurement, --rounds R).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
"${BUILD_DIR:-build}/bench/mirvo-bench" "$@"
