#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the project in BUILD_DIR (default: build).
# Configuring says only its warnings and errors unless it fails: then the rest
# of its output follows, which names the package or option it stopped at.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# CI builds the GStreamer plugin in any case: a missing GStreamer fails there
# instead of leaving the plugin out. An option given to this script comes
# after, and wins.
gstreamer=()
[ "${CI:-}" != true ] || gstreamer=(-DMIRVO_GSTREAMER=ON)
# MIRVO_DEBIAN_FLAGS=1 (scripts/test.sh sets it): Debian's build flags for
# this machine as well (dpkg-buildflags, hardened as debian/rules asks), so
# that the warnings only they bring out (_FORTIFY_SOURCE's unused results,
# format security) fail here as they would in the package build. Source
# paths stay whole in the debugging information.
debian_flags=()
if [ "${MIRVO_DEBIAN_FLAGS:-}" = 1 ] && command -v dpkg-buildflags >/dev/null; then
	flags() { DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath" dpkg-buildflags --get "$1"; }
	debian_flags=(
		"-DCMAKE_C_FLAGS=$(flags CPPFLAGS) $(flags CFLAGS)"
		"-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)"
		"-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)"
		"-DCMAKE_SHARED_LINKER_FLAGS=$(flags LDFLAGS)"
		"-DCMAKE_MODULE_LINKER_FLAGS=$(flags LDFLAGS)"
	)
fi
mkdir -p "$build_dir"
if ! cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIRVO_WERROR=ON "${gstreamer[@]}" \
	"${debian_flags[@]}" "$@" \
	>"$build_dir/configure.log"; then
	cat "$build_dir/configure.log" >&2
	echo "build: configuring $build_dir failed (its output above)" >&2
	exit 1
fi
cmake --build "$build_dir" -j "$(nproc)"
