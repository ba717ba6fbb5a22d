#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project and runs the frame benchmark; arguments go to it
# (`mirvo-bench --help` lists them). Then the query benchmark, on a
# private system bus of its own (QUERY_CALLS calls of each client in each
# round, QUERY_HEAP_CALLS queries of each kind for the heap figures). With
# ROW_CACHE=1, last the row layouts on caches like the camera's, simulated
# by cachegrind (bench/row-cache.sh, which takes its own settings).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
"$build_dir/bench/mirvo-bench" "$@"
dbus-run-session --config-file=tests/dbus/system-bus.conf -- \
  sh -c 'DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS exec "$0" --calls "$1" --heap-calls "$2"' \
  "$build_dir/bench/mirvo-query-bench" "${QUERY_CALLS:-200}" "${QUERY_HEAP_CALLS:-10000}"
[ "${ROW_CACHE:-}" != 1 ] || bash bench/row-cache.sh "$build_dir"
