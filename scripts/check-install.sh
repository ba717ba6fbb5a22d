#!/usr/bin/env bash
# Installs the library of the host build and of the target build into staging
# folders and builds the examples out of tree against each installation, once
# through find_package(mirvo) and once through pkg-config (examples/Makefile).
# Then the loader must resolve every example's libraries and symbols (under
# qemu-mipsel for the target).
#
# Expects both builds to exist: scripts/test.sh and scripts/test-target.sh.
# HOST_BUILD_DIR (build), TARGET_BUILD_DIR (build-mipsel), and CHECK_DIR
# (build-install-check) name the folders.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
host_build=${HOST_BUILD_DIR:-build}
target_build=${TARGET_BUILD_DIR:-build-mipsel}
work=$(realpath -m "${CHECK_DIR:-build-install-check}")
toolchain=$top/cmake/toolchains/mipsel-linux-gnu.cmake

log() { echo "check-install: $*"; }

# check_loads RUNNER... -- PROGRAM...: the loader finds every library and
# binds every symbol; RUNNER runs a program with the loader's trace switches.
check_loads() {
	local runner=()
	while [ "$1" != -- ]; do runner+=("$1"); shift; done
	shift
	local program out
	for program in "$@"; do
		out=$("${runner[@]}" "$program" 2>&1)
		if grep -qE 'not found|undefined symbol' <<<"$out" || ! grep -q 'libmirvo\.so\.0 => ' <<<"$out"; then
			log "$program does not load:"
			echo "$out"
			return 1
		fi
	done
	log "$# programs load: ${*##*/}"
}

examples() { find "$1" -maxdepth 1 -type f -executable | sort; }

rm -rf "$work"
mkdir -p "$work"

# Host: install under a prefix of its own.
stage=$work/host/stage
cmake --install "$host_build" --prefix "$stage" >/dev/null
log "host: installed into $stage"
cmake -S examples -B "$work/host/cmake" -DCMAKE_PREFIX_PATH="$stage" \
	-DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/host/cmake" >/dev/null
mkdir -p "$work/host/pkgconfig"
# A prefix outside the loader's search path is named in LD_LIBRARY_PATH,
# which the linker also follows to the libraries libmirvo needs.
LD_LIBRARY_PATH=$stage/lib PKG_CONFIG_PATH=$stage/lib/pkgconfig make -s -C "$work/host/pkgconfig" \
	-f "$top/examples/Makefile" CFLAGS="-O2 -Wall -Wextra -Werror" CXXFLAGS="-O2 -Wall -Wextra -Werror"
log "host: examples built through find_package and through pkg-config"
check_loads env LD_LIBRARY_PATH="$stage/lib" LD_TRACE_LOADED_OBJECTS=1 LD_WARN=yes LD_BIND_NOW=yes -- \
	$(examples "$work/host/cmake") $(examples "$work/host/pkgconfig")

# Target: install into /usr of a copy of the sysroot, the way an application
# developer adds the library to the sysroot they build against.
sysroot=$(sed -n 's/^MIRVO_SYSROOT:PATH=//p' "$target_build/CMakeCache.txt")
root=$work/target/root
mkdir -p "$work/target"
cp -a "$sysroot" "$root"
DESTDIR=$root cmake --install "$target_build" --prefix /usr >/dev/null
log "target: installed into /usr of $root"
cmake -S examples -B "$work/target/cmake" --toolchain "$toolchain" -DMIRVO_SYSROOT="$root" \
	-DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/target/cmake" >/dev/null
mkdir -p "$work/target/pkgconfig"
PKG_CONFIG_SYSROOT_DIR=$root \
PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig:$root/usr/lib/mipsel-linux-gnu/pkgconfig:$root/usr/share/pkgconfig \
	make -s -C "$work/target/pkgconfig" -f "$top/examples/Makefile" \
	CC="mipsel-linux-gnu-gcc --sysroot=$root" CFLAGS="-O2 -Wall -Wextra -Werror" \
	CXX="mipsel-linux-gnu-g++ --sysroot=$root" CXXFLAGS="-O2 -Wall -Wextra -Werror"
log "target: examples built through find_package and through pkg-config"
check_loads qemu-mipsel -L "$root" -E LD_TRACE_LOADED_OBJECTS=1 -E LD_WARN=yes -E LD_BIND_NOW=yes -- \
	$(examples "$work/target/cmake") $(examples "$work/target/pkgconfig")
