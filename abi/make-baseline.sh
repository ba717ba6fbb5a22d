#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the ABI baseline of a released library: builds the library at the
# release's commit in a scratch worktree, for the PC or for the camera, and
# describes what it exports with libabigail's abidw (abigail-tools): each
# exported function with its version node and its parameter and return
# types, as the public header defines them; the opaque handles stay
# declarations, whatever their private definitions hold. The suite's
# abi_types_<version> test compares the built library with it
# (tests/abi/check_abi.cmake).
#
#   abi/make-baseline.sh COMMIT x86_64|mipsel   writes abi/libmirvo-VERSION-ARCH.abi
#
# 0.2.0's baselines: abi/make-baseline.sh 4a8aa73 x86_64 and ... 4a8aa73 mipsel
# (4a8aa73 is the last commit at 0.2.0, with the MIRVO_0.2 the packages list:
# the next one began MIRVO_0.3).
# The camera's build takes the sysroot of scripts/build-sysroot.sh and links
# the platform's resolution-list library by soname, as its package does.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: abi/make-baseline.sh COMMIT x86_64|mipsel" >&2; exit 2; }
commit=$1
short=$(git rev-parse --short "$commit^{commit}")
arch=$2
scratch=$(mktemp -d)
trap 'git worktree remove --force "$scratch/tree" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
git worktree add --detach "$scratch/tree" "$commit" >/dev/null 2>&1
tree=$scratch/tree
case $arch in
x86_64)
	[ "$(uname -m)" = x86_64 ] || { echo "make-baseline: this machine is no x86_64" >&2; exit 1; }
	cross=()
	;;
mipsel)
	cross=(--toolchain "$tree/cmake/toolchains/mipsel-linux-gnu.cmake"
		-DMIRVO_SYSROOT="$(bash scripts/build-sysroot.sh)" -DMIRVO_RESOLUTIONS_SONAME=libresolutions.so.1
		-DMIRVO_BUILD_SIM=OFF)
	;;
*)
	echo "make-baseline: no architecture '$arch'; use x86_64 or mipsel" >&2
	exit 2
	;;
esac
version=$(awk '/^#define MIRVO_VERSION_(MAJOR|MINOR|MICRO) / { v = v (v == "" ? "" : ".") $3 }
	END { print v }' "$tree/include/mirvo.h")
# The library as the packages build it (the camera's without the stand-ins),
# optimised with debug information.
cmake -S "$tree" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cross[@]}" >"$scratch/configure.log" ||
	{ cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$scratch/build" -j "$(nproc)" --target mirvo >"$scratch/build.log" ||
	{ cat "$scratch/build.log" >&2; exit 1; }
# No libraries it was linked with (only what an application's binary
# depends on), and the tree's files by their paths in the tree. Not by their
# names alone (--short-locs): abidiff takes the three api.cpp for one and
# then misses the changes of two of them.
out=abi/libmirvo-$version-$arch.abi
abidw --exported-interfaces-only --headers-dir "$tree/include" --drop-private-types \
	--no-corpus-path --no-comp-dir-path --no-elf-needed "$scratch/build/libmirvo.so.$version" |
	sed -e "s|'$tree/|'|g" -e '1a\  <!-- SPDX-License-Identifier: MIT -->' \
		-e "1a\\  <!-- made by abi/make-baseline.sh $short $arch -->" >"$out"
echo "make-baseline: $out from $short"
