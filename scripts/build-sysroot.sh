#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the mipsel sysroot that the cross build compiles, links and runs
# against: Debian's mipsel packages of GLib/GIO, libjpeg, libx264, GStreamer's
# core and base libraries, the C and C++ runtime and everything they need,
# fetched with `apt-get download` and unpacked with `dpkg -x` (never
# installed: multiarch installation of the development packages fails on
# version skew between the architectures).
#
# The C library headers and the link-time C library come from the cross
# toolchain (/usr/mipsel-linux-gnu, searched ahead of the sysroot); the
# sysroot holds the archive's runtime of the same glibc and gcc releases,
# which qemu-mipsel -L <sysroot> loads.
#
# Usage: scripts/build-sysroot.sh [SYSROOT]   (prints the sysroot's path)
# Default SYSROOT: $MIRVO_SYSROOT, else build-cache/sysroot-mipsel. The
# downloaded packages stay in the sysroot's parent folder (debs-mipsel/), so
# a rebuild downloads nothing. Run again, it does nothing unless the package
# set or a version in the apt lists changed.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=mipsel
sysroot=${1:-${MIRVO_SYSROOT:-$PWD/build-cache/sysroot-$arch}}
sysroot=$(realpath -m "$sysroot")
cache=$(dirname "$sysroot")
debs=$cache/debs-$arch
mkdir -p "$cache" "$debs"

# What the library, its stand-ins and its tests link against.
roots=(libglib2.0-dev libjpeg62-turbo-dev libx264-dev libc6 libstdc++6 libgcc-s1
	libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev)
# Not followed: programs (of either architecture), the C library's
# development files, which the toolchain provides, and the graphics stacks
# and introspection data that GStreamer's base development package names but
# that nothing here uses (the plugin needs its video and base libraries only).
prune='^(libc6-dev|libc-dev|libc-dev-bin|linux-libc-dev|libcrypt-dev|libnsl-dev|libtirpc-dev|libtirpc-common|rpcsvc-proto|libglib2\.0-(bin|dev-bin|data)|pkg-config|pkgconf|pkgconf-bin|python3.*|perl.*|dpkg|install-info|tar)$'
prune_gst='^(libgstreamer-gl1\.0-0|libgl-dev|libegl-dev|libgles-dev|libx11-xcb-dev|libwayland-dev|libdrm-dev|libgbm-dev|libgudev-1\.0-dev|gir1\.2-.*|iso-codes|liborc-0\.4-dev-bin|libcap2-bin)$'

log() { echo "build-sysroot: $*" >&2; }

exec 9>"$cache/.sysroot-$arch.lock"
flock 9

if ! apt-cache show "libglib2.0-dev:$arch" >/dev/null 2>&1; then
	log "apt knows no $arch packages; run scripts/install-deps.sh first"
	exit 1
fi

# Unchanged script and apt lists: the sysroot is what they made last time.
inputs=$({ cat "$0"; ls -l --time-style=+%s /var/lib/apt/lists/ | grep '_Packages'; } | sha256sum)
if [ -f "$sysroot/.inputs" ] && [ "$(cat "$sysroot/.inputs")" = "$inputs" ]; then
	log "up to date: $sysroot"
	echo "$sysroot"
	exit 0
fi

# The dependency closure, breadth first. Of each group of alternatives the
# first package is taken; of a virtual package its first provider.
direct_depends() {
	apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks \
		--no-replaces --no-enhances "${@/%/:$arch}" | awk '
		/^[^ ]/ { done = 0; want = 0; ended = 1; next }
		/^ [ |][A-Za-z]*Depends: / {
			if (ended) done = 0
			ended = (substr($0, 2, 1) != "|")
			want = 0
			if (!done) { if ($2 ~ /^</) want = 1; else { print $2; done = 1 } }
			next
		}
		/^    / { if (want && !done) { print $1; done = 1 }; next }
		{ want = 0 }' | sed "s/:$arch\$//" | sort -u
}

declare -A seen=()
todo=("${roots[@]}")
for p in "${roots[@]}"; do seen[$p]=1; done
while [ ${#todo[@]} -gt 0 ]; do
	next=()
	while read -r p; do
		[[ $p =~ $prune || $p =~ $prune_gst ]] && continue
		[ -n "${seen[$p]:-}" ] && continue
		seen[$p]=1
		next+=("$p")
	done < <(direct_depends "${todo[@]}")
	todo=("${next[@]}")
done
packages=($(printf '%s\n' "${!seen[@]}" | sort))

# The exact versions in the apt lists: they name the sysroot's contents.
manifest=$(apt-cache show --no-all-versions "${packages[@]/%/:$arch}" |
	awk '/^Package:/ { p = $2 } /^Version:/ { v = $2 } /^Architecture:/ { print p, v, $2 }' | sort)
if [ "$(wc -l <<<"$manifest")" -ne ${#packages[@]} ]; then
	log "cannot resolve every package: ${packages[*]}"
	exit 1
fi

if [ -f "$sysroot/.manifest" ] && [ "$(cat "$sysroot/.manifest")" = "$manifest" ]; then
	echo "$inputs" >"$sysroot/.inputs"
	log "up to date: $sysroot"
	echo "$sysroot"
	exit 0
fi

started=$SECONDS
# apt-get download writes NAME_VERSION_ARCH.deb with the epoch's colon as %3a.
deb_file() { echo "$debs/${1}_${2//:/%3a}_${3}.deb"; }
wanted=()
while read -r p v a; do
	[ -f "$(deb_file "$p" "$v" "$a")" ] || wanted+=("$p:$arch=$v")
done <<<"$manifest"
if [ ${#wanted[@]} -gt 0 ]; then
	log "downloading ${#wanted[@]} packages"
	# As root apt cannot hand the download to its _apt user in this folder.
	sandbox=()
	[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
	(cd "$debs" && apt-get download -q "${sandbox[@]}" "${wanted[@]}" >/dev/null)
fi

log "unpacking ${#packages[@]} packages into $sysroot"
rm -rf "$sysroot.new"
mkdir -p "$sysroot.new"
while read -r p v a; do
	dpkg -x "$(deb_file "$p" "$v" "$a")" "$sysroot.new"
done <<<"$manifest"

# Absolute links point into the host once the tree is not at /: make them
# relative inside the tree.
while IFS= read -r -d '' link; do
	target=$(readlink "$link")
	[[ $target == /* ]] || continue
	ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$sysroot.new$target")" "$link"
done < <(find "$sysroot.new" -type l -print0)

# Under qemu-mipsel -L, a file missing from the sysroot is taken from the
# host: keep the host's loader cache and preload list away from the guest.
mkdir -p "$sysroot.new/etc"
: >"$sysroot.new/etc/ld.so.cache"
: >"$sysroot.new/etc/ld.so.preload"

for f in lib/ld.so.1 lib/$arch-linux-gnu/libc.so.6 usr/lib/$arch-linux-gnu/libgio-2.0.so \
	usr/lib/$arch-linux-gnu/pkgconfig/gio-2.0.pc; do
	if [ ! -e "$sysroot.new/$f" ]; then
		log "the unpacked tree lacks $f"
		exit 1
	fi
done

echo "$manifest" >"$sysroot.new/.manifest"
echo "$inputs" >"$sysroot.new/.inputs"
rm -rf "$sysroot"
mv "$sysroot.new" "$sysroot"
log "built $sysroot in $((SECONDS - started)) s"
echo "$sysroot"
