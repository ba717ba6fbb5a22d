#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what libmirvo needs on Debian 12. Safe to run again: it only calls
# apt-get when a package is missing.
#
#   scripts/install-deps.sh          everything: the build, the tests, the
#                                    sanitizers, the fuzzers, the benchmarks,
#                                    the API reference, the GStreamer plugin and
#                                    the cross build for the camera
#   scripts/install-deps.sh --demo   what scripts/demo.sh needs only: the
#                                    compiler, the library's and the
#                                    simulator's libraries and the bus daemon
set -euo pipefail

demo=
case "${1:-}" in
--demo) demo=1 ;;
"") ;;
*)
	echo "install-deps: unknown option '$1'; use --demo or nothing" >&2
	exit 2
	;;
esac

# The demo: build the library, the simulator and the examples, and run them.
packages=(
	build-essential cmake pkg-config
	libglib2.0-dev libjpeg62-turbo-dev libx264-dev
	dbus-daemon
)
if [ -z "$demo" ]; then
	packages+=(
		# the rest of the host build and the install checks
		git ca-certificates file binutils
		# tests, sanitizers, fuzzing and benchmarks; man renders the manual pages
		googletest libgtest-dev libgmock-dev libbenchmark-dev
		valgrind strace clang libclang-rt-14-dev man-db
		# libabigail's abidw and abidiff: the exported functions' types against
		# the released library's (abi/)
		abigail-tools
		# the API reference (the docs build target), and cmark, which parses the
		# README and the guide as CommonMark (scripts/check-markdown.sh)
		doxygen cmark
		# the GStreamer plugin, and for its tests GStreamer's tools, the decoders,
		# parser and muxer of the guide's pipelines and the device monitor
		libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
		gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
		gstreamer1.0-plugins-base-apps
		# a GStreamer developer's usual camera plugin, whose tracing library
		# (lttng-ust) starts a thread from a library constructor: the simulator
		# runs the device monitor with it in CI
		gstreamer1.0-libcamera
		# the 32-bit MIPS target: cross compilers and user-mode emulation
		gcc-mipsel-linux-gnu g++-mipsel-linux-gnu qemu-user
		# the Debian packages: their build, lintian, and the fresh Debian 12
		# roots they are cross-built and installed in
		debhelper dpkg-dev fakeroot lintian debootstrap
		# their own tests (debian/tests) and the install and purge check
		autopkgtest piuparts
	)
fi

missing=()
for p in "${packages[@]}"; do
	if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
		missing+=("$p")
	fi
done

if [ "$(id -u)" -ne 0 ]; then
	SUDO=sudo
else
	SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
updated=

# The target sysroot (scripts/build-sysroot.sh) is made of the archive's
# mipsel packages, fetched with apt-get download: apt must know that
# architecture and hold its package lists. Nothing of it is installed.
if [ -z "$demo" ]; then
	if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
		echo "install-deps: adding the mipsel architecture"
		$SUDO dpkg --add-architecture mipsel
	fi
	if ! apt-cache show libglib2.0-dev:mipsel >/dev/null 2>&1; then
		$SUDO apt-get update -q
		updated=1
	fi
fi

if [ ${#missing[@]} -eq 0 ]; then
	echo "install-deps: all ${#packages[@]} packages present"
	exit 0
fi

echo "install-deps: installing ${missing[*]}"
[ -n "$updated" ] || $SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
