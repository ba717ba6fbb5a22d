#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Builds the Debian packages and checks them:
#  - the source package and the PC packages with dpkg-buildpackage on this
#    machine;
#  - the camera packages cross-built with dpkg-buildpackage -a mipsel in a
#    Debian 12 build root of their own (debootstrap, the mipsel architecture
#    added, the cross build dependencies from apt-get build-dep -a mipsel),
#    without the simulator (build profile pkg.mirvo.nosim): their library
#    names no stand-in among the libraries it needs, and is compiled with
#    Debian's build flags;
#  - the PC packages installed into a fresh Debian 12 root with the guide's
#    apt-get line, word for word, where the guide's program builds with
#    pkg-config and with CMake and runs under the packaged mirvo-sim, and
#    GStreamer finds the packaged plugin, with nothing set by hand;
#  - the package's own tests (debian/tests) with autopkgtest, and piuparts
#    (install, remove, purge), each on a fresh Debian 12 root;
#  - lintian on the source and every package: no error and no warning.
#
# It runs as root on a VM or a PC, in a chroot, or in a container that may
# mount (/proc and /dev into the roots).
#
# The build root does not install into this machine: its mipsel development
# packages must have the same versions as their PC counterparts (Multi-Arch:
# same), which the machine's security updates, built for the PC only, break.
# Its sources are the release and its updates, built for both.
#
# Runs as root (debootstrap, chroot), through sudo if need be. Folders: PACKAGES_DIR
# (build-packages) for the builds and the packages, MIRVO_CACHE_DIR
# (build-cache) for the Debian 12 roots and their downloads, kept between
# runs; DEBIAN_MIRROR (http://deb.debian.org/debian) for debootstrap and apt.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$(realpath -m "${PACKAGES_DIR:-build-packages}")
cache=$(realpath -m "${MIRVO_CACHE_DIR:-build-cache}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
arch=mipsel
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
version=$(dpkg-parsechangelog -l debian/changelog -S Version)

log() { echo "check-packages: $*"; }
fail() { log "$*"; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
	# debootstrap and chroot need root.
	command -v sudo >/dev/null || fail "run as root: the Debian 12 roots need debootstrap and chroot"
	exec sudo --preserve-env=PACKAGES_DIR,MIRVO_CACHE_DIR,DEBIAN_MIRROR,CI bash "$0" "$@"
fi

# The packages' version is the library's.
library_version=$(awk '/^#define MIRVO_VERSION_(MAJOR|MINOR|MICRO) / { v = v (v == "" ? "" : ".") $3 }
	END { print v }' include/mirvo.h)
[ "$version" = "$library_version" ] ||
	fail "debian/changelog gives version $version, include/mirvo.h $library_version"

source scripts/readme_blocks.sh

source scripts/debian_roots.sh

mkdir -p "$cache" "$work"
exec 9>"$cache/.debian12.lock"
flock 9

# 1. The PC packages, on this machine, with the source package (the copy
# holds the project's files only).
started=$SECONDS
source_tree "$work/pc" "libmirvo-$version"
(cd "$work/pc/libmirvo-$version" && dpkg-checkbuilddeps &&
	DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -uc -us >"$work/pc/build.log" 2>&1) ||
	{ tail -40 "$work/pc/build.log"; fail "the PC packages do not build"; }
log "PC packages built in $((SECONDS - started)) s"

# 2. The camera packages, cross-built in the build root.
started=$SECONDS
root=$cache/debian12-cross-$arch
if [ ! -f "$root/.ready" ]; then
	log "making the cross build root"
	fresh_root "$root"
	in_root "$root" dpkg --add-architecture "$arch"
	in_root "$root" apt-get update -q >/dev/null
	in_root "$root" apt-get install -y -q --no-install-recommends debhelper "crossbuild-essential-$arch" \
		>"$cache/cross-root.log" 2>&1 || { tail -20 "$cache/cross-root.log"; fail "apt-get install failed"; }
	touch "$root/.ready"
fi
rm -rf "$root/build"
source_tree "$root/build" "libmirvo-$version"
profiles=pkg.mirvo.nosim,nocheck
if ! in_root "$root" apt-get build-dep -y -q --no-install-recommends -a "$arch" -P "$profiles" \
	"/build/libmirvo-$version" >"$work/camera-deps.log" 2>&1; then
	# The lists may be older than the archive.
	in_root "$root" apt-get update -q >/dev/null
	in_root "$root" apt-get build-dep -y -q --no-install-recommends -a "$arch" -P "$profiles" \
		"/build/libmirvo-$version" >"$work/camera-deps.log" 2>&1 ||
		{ tail -20 "$work/camera-deps.log"; fail "apt-get build-dep -a $arch failed"; }
fi
keep_downloads "$root"
in_root "$root" apt-get clean
in_root "$root" sh -c "cd /build/libmirvo-$version &&
	DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage -a $arch -B -P$profiles -uc -us" \
	>"$work/camera-build.log" 2>&1 || { tail -40 "$work/camera-build.log"; fail "the camera packages do not build"; }
rm -rf "$work/camera"
mkdir -p "$work/camera"
cp "$root"/build/*.deb "$root"/build/*.changes "$root"/build/*.buildinfo "$work/camera/"
rm -rf "$root/build"
log "camera packages cross-built in $((SECONDS - started)) s"

# The camera's library: no stand-in among the libraries it needs, and Debian's
# build flags (optimised, hardened) on every compilation unit.
unpacked=$work/camera/unpacked
for deb in "$work"/camera/libmirvo0_*.deb "$work"/camera/libmirvo0-dbgsym_*.deb \
	"$work"/camera/gstreamer1.0-mirvo_*.deb; do
	dpkg-deb -x "$deb" "$unpacked"
done
needed_by() { mipsel-linux-gnu-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
library=$(find "$unpacked" -name 'libmirvo.so.0.*' -type f)
needed=$(needed_by "$library")
log "the camera's libmirvo needs: $(echo $needed)"
grep -qx 'libresolutions\.so\.1' <<<"$needed" || fail "the camera's libmirvo does not need the platform's library"
for object in "$library" "$(find "$unpacked" -name libgstmirvo.so -type f)"; do
	! needed_by "$object" | grep -q mirvo_sim || fail "$(basename "$object") of the camera needs a stand-in"
done
debug=$(find "$unpacked/usr/lib/debug" -name '*.debug' -type f)
producers=$(mipsel-linux-gnu-readelf --debug-dump=info "$debug" | sed -n 's/.*DW_AT_producer *: *(.*): //p' | sort -u)
[ -n "$producers" ] || fail "the camera's libmirvo has no debug information"
flags=$(DEB_HOST_ARCH=$arch dpkg-buildflags --get CXXFLAGS)
for flag in -O2 -fstack-protector-strong; do
	grep -q -- "$flag" <<<"$flags" || fail "Debian's flags for $arch lack $flag"
	if grep -v -- "$flag" <<<"$producers" | grep -q .; then
		grep -v -- "$flag" <<<"$producers"
		fail "the camera's libmirvo has code compiled without $flag"
	fi
done
mipsel-linux-gnu-readelf -lW "$library" | grep -q GNU_RELRO || fail "the camera's libmirvo lacks RELRO"
mipsel-linux-gnu-readelf -d "$library" | grep -q 'BIND_NOW' || fail "the camera's libmirvo is not bound at load"
log "the camera's libmirvo needs no stand-in and is built with Debian's flags"

# 3. The PC packages on a fresh Debian 12 machine: installed with the guide's
# own line, run from a folder that holds them where the guide has them, as a
# user at a terminal who answers yes; then the plugin, the reference and
# GStreamer's tools.
started=$SECONDS
root=$work/debian12
fresh_root "$root"
mkdir -p "$root/src/build-packages/pc"
find "$work/pc" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' -exec cp -t "$root/src/build-packages/pc" {} +
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90answer-yes"
write_my_app "$root/root/my-app"
in_root "$root" apt-get update -q >/dev/null
block=$(readme_block packages)
[ -n "$block" ] || fail "the guide has no block packages"
in_root "$root" /bin/bash -euo pipefail -c "cd /src && $block" >"$work/install.log" 2>&1 ||
	{ tail -20 "$work/install.log"; fail "the guide's line does not install the PC packages"; }
in_root "$root" sh -c 'apt-get install -q --no-install-recommends /src/build-packages/pc/gstreamer1.0-mirvo_*.deb \
	/src/build-packages/pc/libmirvo-doc_*.deb gstreamer1.0-tools' >>"$work/install.log" 2>&1 ||
	{ tail -20 "$work/install.log"; fail "the plugin and the reference do not install"; }
keep_downloads "$root"
out=$(in_root "$root" sh -euxc '
	cd /root/my-app
	cmake -S . -B build >/dev/null
	cmake --build build >/dev/null
	mirvo-sim -- build/my-app
	cc -std=c99 -Wall -Wextra -Werror -o my-app my-app.c $(pkg-config --cflags --libs mirvo)
	mirvo-sim -- ./my-app
	mirvo-sim -- gst-inspect-1.0 mirvosrc' 2>&1) || { echo "$out"; fail "my-app does not build or run"; }
[ "$(grep -c '^my-app: frame 3, ' <<<"$out")" -eq 2 ] ||
	{ echo "$out"; fail "my-app built with CMake and with pkg-config did not print 3 frames"; }
grep -q '^  Filename  */usr/lib/[^/]*/gstreamer-1.0/libgstmirvo.so$' <<<"$out" || { echo "$out"; fail "GStreamer does not find mirvosrc"; }
# A distribution's mirvo.pc names the system's folders plainly, so that
# pkg-config leaves them out.
flags=$(in_root "$root" pkg-config --cflags --libs mirvo)
[ "$(echo $flags)" = -lmirvo ] || { in_root "$root" cat /usr/lib/x86_64-linux-gnu/pkgconfig/mirvo.pc;
	fail "pkg-config gives $flags for the installed mirvo.pc"; }
rm -rf "$root"
log "Debian 12: the PC packages install, my-app builds with CMake and pkg-config and runs under mirvo-sim," \
	"GStreamer finds mirvosrc ($((SECONDS - started)) s)"

pc_debs=()
for deb in "$work"/pc/*.deb; do
	case $deb in *-dbgsym_*) ;; *) pc_debs+=("$deb") ;; esac
done

# 4. The package's own tests (debian/tests, autopkgtest) on a fresh Debian 12
# root, through autopkgtest's chroot server.
started=$SECONDS
root=$work/autopkgtest-root
fresh_root "$root"
in_root "$root" apt-get update -q >/dev/null
rm -rf "$work/autopkgtest"
with_mounts "$root" autopkgtest --output-dir "$work/autopkgtest" --no-built-binaries \
	"${pc_debs[@]}" "$work"/pc/libmirvo_"$version".dsc -- chroot "$root" >"$work/autopkgtest.log" 2>&1 ||
	{ tail -40 "$work/autopkgtest.log"; fail "autopkgtest: the package's tests fail"; }
keep_downloads "$root"
rm -rf "$root"
log "autopkgtest ($((SECONDS - started)) s):"
sed 's/^/    /' "$work/autopkgtest/summary"

# 5. piuparts: the PC packages install, remove and purge cleanly on a fresh
# Debian 12 root (a copy of one, with apt's downloads). piuparts mounts
# /proc and more in its copy, in a mount namespace of this script's where
# there can be one; without piuparts, or without the right to mount, it is
# left out, saying so.
started=$SECONDS
if ! command -v piuparts >/dev/null; then
	log "piuparts left out: it is not installed (scripts/install-deps.sh installs it)"
elif ! unshare --mount --propagation unchanged true 2>/dev/null; then
	log "piuparts left out: it needs the right to mount, which this machine does not give"
else
	root=$work/piuparts-root
	fresh_root "$root"
	rm -rf "$work/piuparts"
	mkdir -p "$work/piuparts"
	privately=()
	! unshare --mount --propagation private true 2>/dev/null || privately=(unshare --mount --propagation private --)
	"${privately[@]}" piuparts --existing-chroot "$root" --tmpdir "$work/piuparts" --distribution bookworm \
		--mirror "$mirror" --keep-sources-list --no-upgrade-test --no-eatmydata \
		"${pc_debs[@]}" >"$work/piuparts.log" 2>&1 ||
		{ tail -40 "$work/piuparts.log"; fail "piuparts: the PC packages do not install and purge cleanly"; }
	rm -rf "$root" "$work/piuparts"
	log "piuparts: $(tail -1 "$work/piuparts.log" | sed 's/^[0-9:]* [0-9a-z]* *//') ($((SECONDS - started)) s)"
fi

# 6. lintian, on every package.
started=$SECONDS
for changes in "$work"/pc/*.changes "$work"/camera/*.changes; do
	out=$(lintian --fail-on error,warning --pedantic "$changes" 2>&1) ||
		{ echo "$out"; fail "lintian: $(basename "$changes")"; }
	log "lintian $(basename "$changes"):${out:+$'\n'}$out"
done
log "lintian in $((SECONDS - started)) s"


# The packages, their sizes and contents.
for deb in "$work"/pc/*.deb "$work"/camera/*.deb; do
	case $deb in *-dbgsym_*) continue ;; esac
	echo "== $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
	dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print "   " $6 ($7 ? " " $7 " " $8 : "") }'
done
