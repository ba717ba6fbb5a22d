#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the installed packages the way an application developer uses them,
# with nothing but the installed trees and the guide:
#  - the guide's own program (my-app) and its build and run commands, taken
#    from the guide word for word and run with HOME in a fresh folder: the
#    host package installed under ~/mirvo, the program built with CMake and
#    with pkg-config and run under the installed mirvo-sim; then the target
#    package installed into a copy of the sysroot, the program cross-built
#    both ways and run under mirvo-sim through qemu-mipsel;
#  - both installations moved to another folder afterwards: the examples
#    (examples/CMakeLists.txt and examples/Makefile) and my-app built against
#    the moved trees, run under the moved mirvo-sim, and every program's
#    libraries and symbols resolved by the loader;
#  - mirvo.pc answering without GLib's development files, the manual pages
#    rendered with man -l, the HTML reference installed;
#  - the guide's build for the camera: its library needs the platform's
#    resolution-list library by soname and no stand-in, and is optimised.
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
warnings=(CFLAGS="-O2 -Wall -Wextra -Werror" CXXFLAGS="-O2 -Wall -Wextra -Werror")

log() { echo "check-install: $*"; }
fail() { log "$*"; exit 1; }

source scripts/readme_blocks.sh

# run_readme NAME: runs the guide's commands of block NAME in the source
# tree, with the build folders this script was told about.
run_readme() {
	local script
	script=$(readme_block "$1")
	[ -n "$script" ] || fail "the guide has no block $1"
	# A build folder of the source tree that the block names in words of
	# its own would not be rewritten, and the block would run on the
	# defaults unseen: it fails instead.
	local rest=$script
	rest=${rest//"cmake --install build-mipsel "/}
	rest=${rest//"cmake --install build "/}
	rest=${rest//" build-camera"/}
	if grep -qE '(^|[[:space:]])(\./)?build(-[a-z]+)?([[:space:]/]|$)' <<<"$rest"; then
		fail "the guide's block $1 names a build folder this check does not rewrite: $(grep -E '(^|[[:space:]])(\./)?build(-[a-z]+)?([[:space:]/]|$)' <<<"$rest" | head -1)"
	fi
	script=${script//"cmake --install build-mipsel "/"cmake --install $target_build "}
	script=${script//"cmake --install build "/"cmake --install $host_build "}
	script=${script//" build-camera"/" $work/build-camera"}
	bash -euo pipefail -c "$script"
}

# expect_frames OUTPUT COUNT: COUNT runs of my-app printed their third frame.
expect_frames() {
	local got
	got=$(grep -c '^my-app: frame 3, ' <<<"$1" || true)
	[ "$got" -eq "$2" ] || { echo "$1"; fail "expected $2 runs of my-app with 3 frames, got $got"; }
}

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

# programs FOLDER...: the example programs in the folders.
programs() { find "$@" -maxdepth 1 -type f -executable -name "mirvo-*" ! -name mirvo-sim | sort; }

rm -rf "$work"
export HOME=$work/home
write_my_app "$HOME/my-app"
# Nothing set by hand: the developer's shell has none of these.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR MIRVO_SYSROOT \
	CMAKE_PREFIX_PATH

# Host, as the guide says.
out=$(run_readme host 2>&1) || { echo "$out"; fail "host: the guide's commands failed"; }
expect_frames "$out" 2
log "host: my-app built with CMake and with pkg-config and run under mirvo-sim, as the guide says"

# The GStreamer plugin of the host package, as the guide uses it.
if [ -e "$HOME/mirvo/lib/gstreamer-1.0/libgstmirvo.so" ]; then
	out=$(run_readme gstreamer 2>&1) || { echo "$out"; fail "host: the guide's GStreamer commands failed"; }
	grep -q 'Camera stream 0 (image/jpeg' <<<"$out" ||
		{ echo "$out"; fail "host: the device monitor lists no camera stream"; }
	[ -s "$HOME/camera.mp4" ] || fail "host: the guide's pipeline recorded no MP4 file"
	log "host: the installed GStreamer plugin lists the camera's streams and records an MP4 file, as the guide says"
else
	log "host: the build has no GStreamer plugin"
	[ "${CI:-}" != true ] || fail "host: CI builds the GStreamer plugin"
fi

# mirvo.pc without GLib's development files: only mirvo.pc is in reach, and
# --cflags and --libs still answer.
pc_only=$work/pc-only
mkdir -p "$pc_only"
cp "$HOME/mirvo/lib/pkgconfig/mirvo.pc" "$pc_only/"
for question in --cflags --libs; do
	answer=$(PKG_CONFIG_LIBDIR=$pc_only PKG_CONFIG_PATH= pkg-config $question mirvo 2>&1) ||
		{ echo "$answer"; fail "host: pkg-config $question mirvo needs more than mirvo.pc"; }
	! grep -qE 'glib|gio|mount|blkid' <<<"$answer" || fail "host: pkg-config $question mirvo gives $answer"
done
log "host: pkg-config --cflags and --libs mirvo answer without GLib's development files"
# The manual pages render without a warning, each with its NAME phrase in
# lower case, EXAMPLES and SEE ALSO, the library's mirvo(7) among them; and
# --version answers.
[ -f "$HOME/mirvo/share/man/man7/mirvo.7" ] || fail "host: no manual page mirvo(7)"
for page in "$HOME"/mirvo/share/man/man1/*.1 "$HOME/mirvo/share/man/man7/mirvo.7"; do
	text=$(MANWIDTH=80 man --warnings -P cat -l "$page" 2>"$work/man.err") || fail "host: man -l $page"
	[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "host: man -l $page warns"; }
	for section in NAME SYNOPSIS DESCRIPTION EXAMPLES 'SEE ALSO'; do
		grep -qx "$section" <<<"$text" || fail "host: $page has no $section"
	done
	grep -A1 -x NAME <<<"$text" | grep -qE '^ +[a-z-]+ +- +[a-z]' || fail "host: $page's NAME is no lower-case phrase"
done
[ -f "$HOME/mirvo/share/man/man1/mirvo-info.1" ] || fail "host: no manual page of mirvo-info"
"$HOME/mirvo/bin/mirvo-info" --version | grep -q '^mirvo-info (libmirvo) ' || fail "host: mirvo-info --version"
if [ "${CI:-}" = true ]; then
	[ -f "$HOME/mirvo/share/doc/mirvo/html/index.html" ] || fail "host: no HTML reference installed"
fi
log "host: the manual pages render with man -l, the HTML reference is installed"

# The same prefix moved: the examples and my-app against it.
prefix=$work/moved/host
mkdir -p "$work/moved"
mv "$HOME/mirvo" "$prefix"
cmake -S examples -B "$work/host/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
	-DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/host/cmake" >/dev/null
mkdir -p "$work/host/pkgconfig"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$work/host/pkgconfig" -f "$top/examples/Makefile" \
	"${warnings[@]}"
log "host: examples built through find_package and through pkg-config against the moved prefix"
# Programs built through pkg-config carry no run path: they load under
# mirvo-sim, which names its library folder.
traced_under_sim() { "$prefix/bin/mirvo-sim" -- env LD_TRACE_LOADED_OBJECTS=1 LD_WARN=yes LD_BIND_NOW=yes "$@"; }
check_loads traced_under_sim -- \
	$(programs "$prefix/bin" "$work/host/cmake" "$work/host/pkgconfig")
cc -std=c99 -o "$work/host/my-app" "$HOME/my-app/my-app.c" \
	$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs mirvo)
out=$("$prefix/bin/mirvo-sim" -- "$work/host/my-app" 2>&1 &&
	"$prefix/bin/mirvo-sim" -- "$work/host/pkgconfig/mirvo-open-stream" 2>&1 &&
	"$prefix/bin/mirvo-sim" -- "$prefix/bin/mirvo-grab" -q -n 3 -o "$work/host/frames" 2>&1) ||
	{ echo "$out"; fail "host: programs do not run under the moved mirvo-sim"; }
expect_frames "$out" 1
grep -q '^opened a image/jpeg stream' <<<"$out" || { echo "$out"; fail "host: mirvo-open-stream"; }
[ "$(find "$work/host/frames" -name '*.jpg' | wc -l)" -eq 3 ] || fail "host: mirvo-grab saved no frames"
log "host: my-app, the examples and the installed mirvo-grab run under the moved mirvo-sim"

# Target: the guide's sysroot, here a copy of the one the target build used.
sysroot=$(sed -n 's/^MIRVO_SYSROOT:PATH=//p' "$target_build/CMakeCache.txt")
cp -a "$sysroot" "$HOME/mirvo-mipsel"
# The guide runs ~/mirvo/bin/mirvo-sim: the host installation moves back.
mv "$prefix" "$HOME/mirvo"
out=$(run_readme target 2>&1) || { echo "$out"; fail "target: the guide's commands failed"; }
expect_frames "$out" 2
for program in "$HOME/my-app/build-mipsel/my-app" "$HOME/my-app/my-app.mipsel"; do
	file -b "$program" | grep -q 'MIPS' || fail "target: $program is no MIPS program"
done
log "target: my-app cross-built with CMake and with pkg-config and run under mirvo-sim, as the guide says"
# The GStreamer plugin is in the package's plugin folder and finds the
# libraries it needs.
plugin=$HOME/mirvo-mipsel/usr/lib/gstreamer-1.0/libgstmirvo.so
if [ -e "$plugin" ]; then
	out=$(qemu-mipsel -L "$HOME/mirvo-mipsel" "$HOME/mirvo-mipsel/lib/ld.so.1" --list "$plugin" 2>&1) ||
		{ echo "$out"; fail "target: the GStreamer plugin does not load"; }
	if grep -q 'not found' <<<"$out" || ! grep -q 'libmirvo\.so\.0 => ' <<<"$out" ||
		! grep -q 'libgstreamer-1\.0\.so\.0 => ' <<<"$out"; then
		echo "$out"
		fail "target: the GStreamer plugin does not find its libraries"
	fi
	log "target: the GStreamer plugin is in lib/gstreamer-1.0 and finds its libraries"
else
	log "target: the build has no GStreamer plugin"
	[ "${CI:-}" != true ] || fail "target: CI builds the GStreamer plugin"
fi

# The sysroot moved: the examples and my-app against it.
root=$work/moved/mipsel
mv "$HOME/mirvo-mipsel" "$root"
cmake -S examples -B "$work/target/cmake" \
	--toolchain "$root/usr/share/mirvo/toolchains/mipsel-linux-gnu.cmake" \
	-DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$work/target/cmake" >/dev/null
mkdir -p "$work/target/pkgconfig"
PKG_CONFIG_SYSROOT_DIR=$root \
PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig:$root/usr/lib/mipsel-linux-gnu/pkgconfig \
	make -s -C "$work/target/pkgconfig" -f "$top/examples/Makefile" \
	CC="mipsel-linux-gnu-gcc --sysroot=$root" CXX="mipsel-linux-gnu-g++ --sysroot=$root" \
	"${warnings[@]}"
log "target: examples built through find_package and through pkg-config against the moved sysroot"
check_loads qemu-mipsel -L "$root" -E LD_TRACE_LOADED_OBJECTS=1 -E LD_WARN=yes -E LD_BIND_NOW=yes -- \
	$(programs "$root/usr/bin" "$work/target/cmake" "$work/target/pkgconfig")
out=$("$HOME/mirvo/bin/mirvo-sim" --sysroot "$root" -- "$HOME/my-app/build-mipsel/my-app" 2>&1 &&
	MIRVO_SYSROOT=$root "$HOME/mirvo/bin/mirvo-sim" -- "$work/target/pkgconfig/mirvo-open-stream" 2>&1 &&
	"$HOME/mirvo/bin/mirvo-sim" --sysroot "$root" -- \
		"$root/usr/bin/mirvo-native-grab" -q -n 3 -o "$work/target/frames" 2>&1) ||
	{ echo "$out"; fail "target: programs do not run under mirvo-sim with the moved sysroot"; }
expect_frames "$out" 1
grep -q '^opened a image/jpeg stream' <<<"$out" || { echo "$out"; fail "target: mirvo-open-stream"; }
[ "$(find "$work/target/frames" -name '*.pgm' | wc -l)" -eq 3 ] || fail "target: mirvo-native-grab saved no images"
log "target: my-app, the examples and the installed mirvo-native-grab run under mirvo-sim with the moved sysroot"

# The build for the camera, as the guide gives it: its library needs the
# platform's resolution-list library by its soname and no stand-in, and its
# code is optimised; nothing of the simulator is in the files to deploy.
# The guide builds against ~/mirvo-mipsel: the sysroot moves back.
mv "$root" "$HOME/mirvo-mipsel"
out=$(run_readme camera 2>&1) || { echo "$out"; fail "camera: the guide's build for the camera failed"; }
files=$HOME/camera-files/opt/my-app
needed=$(mipsel-linux-gnu-readelf -d "$files/lib/libmirvo.so.0" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -qx 'libresolutions.so.1' <<<"$needed" || { echo "$needed"; fail "camera: the library does not need libresolutions.so.1"; }
! grep -q 'mirvo_sim' <<<"$needed" || { echo "$needed"; fail "camera: the library needs a stand-in"; }
producer=$(mipsel-linux-gnu-readelf --debug-dump=info "$files/lib/libmirvo.so.0" | awk '/DW_AT_producer/ && !seen { print; seen = 1 }')
grep -qE ' -O[23s]( |$)' <<<"$producer" || { echo "$producer"; fail "camera: the library is not optimised"; }
if find "$files" -name '*sim*' -o -name '*resolutions*' | grep -q .; then
	find "$files"
	fail "camera: the files to deploy hold the simulator's stand-ins or the stub"
fi
[ "${CI:-}" != true ] || [ -f "$files/lib/gstreamer-1.0/libgstmirvo.so" ] ||
	fail "camera: the files to deploy hold no GStreamer plugin"
log "camera: the library needs libresolutions.so.1 and no stand-in, is optimised ($(grep -oE ' -O[23s]' <<<"$producer" | head -1 | tr -d ' ')), and $(find "$files" -type f | wc -l) files go onto the camera"

# The deploy folder as it goes onto the camera, run from a copy of it: a
# camera's root made of the sysroot's system without the libmirvo installed
# there, with the stand-in as the platform's libresolutions.so.1, holding a
# copy of /opt/my-app. The program must find the library through its own
# run path, in the folder's lib/.
[ "$(mipsel-linux-gnu-readelf -d "$files/bin/my-app" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')" = '$ORIGIN/../lib' ] ||
	{ mipsel-linux-gnu-readelf -d "$files/bin/my-app"; fail "camera: my-app's run path is not \$ORIGIN/../lib"; }
camera_root=$work/camera-root
rm -rf "$camera_root"
cp -a "$HOME/mirvo-mipsel" "$camera_root"
cp "$camera_root/usr/lib/mirvo/libmirvo_sim_resolutions.so" "$camera_root/usr/lib/libresolutions.so.1"
find "$camera_root" -name 'libmirvo.so*' -delete
mkdir -p "$camera_root/opt"
cp -a "$files" "$camera_root/opt/my-app"
deployed=$camera_root/opt/my-app/bin/my-app
out=$(qemu-mipsel -L "$camera_root" -E LD_TRACE_LOADED_OBJECTS=1 "$deployed" 2>&1) || { echo "$out"; fail "camera: my-app does not load"; }
grep -q "libmirvo\.so\.0 => $camera_root/opt/my-app/bin/\.\./lib/libmirvo\.so\.0 " <<<"$out" ||
	{ echo "$out"; fail "camera: my-app does not find libmirvo in its folder"; }
out=$("$HOME/mirvo/bin/mirvo-sim" --sysroot "$camera_root" -- "$deployed" 2>&1) ||
	{ echo "$out"; fail "camera: my-app does not run from its deploy folder"; }
expect_frames "$out" 1
rm -rf "$camera_root"
log "camera: my-app, run path \$ORIGIN/../lib, runs from a copy of its deploy folder under mirvo-sim with the folder's libmirvo"

# A build for the camera that names no resolution-list library is refused,
# naming the choices; one that names the stand-in says it is a test build.
sysroot_now=$HOME/mirvo-mipsel
if out=$(cmake -S "$top" -B "$work/camera-unnamed" --toolchain "$top/cmake/toolchains/mipsel-linux-gnu.cmake" \
	-DMIRVO_SYSROOT="$sysroot_now" -DBUILD_TESTING=OFF 2>&1); then
	fail "camera: a build for the camera without a resolution-list library configures"
fi
for option in MIRVO_RESOLUTIONS_LIBRARY=\<path MIRVO_RESOLUTIONS_SONAME=\<soname MIRVO_RESOLUTIONS_LIBRARY=mirvo_sim_resolutions; do
	grep -qF -- "-D$option" <<<"$out" || { echo "$out"; fail "camera: the refusal does not name -D$option"; }
done
out=$(cmake -S "$top" -B "$work/camera-stand-in" --toolchain "$top/cmake/toolchains/mipsel-linux-gnu.cmake" \
	-DMIRVO_SYSROOT="$sysroot_now" -DBUILD_TESTING=OFF -DMIRVO_RESOLUTIONS_LIBRARY=mirvo_sim_resolutions 2>&1) ||
	{ echo "$out"; fail "camera: the test build with the stand-in does not configure"; }
grep -q 'TEST BUILD' <<<"$out" || { echo "$out"; fail "camera: the test build with the stand-in does not say so"; }
log "camera: a build naming no resolution-list library is refused with the choices; the stand-in makes a test build, said so"
