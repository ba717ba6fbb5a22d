# SPDX-License-Identifier: MIT
# Fresh Debian 12 roots for the checks that run on a new machine
# (check-packages.sh, check-first-commands.sh). Sourced from the top of the
# source tree, as root; the caller defines log() and fail(), and sets cache
# (the folder kept between runs) and mirror (the Debian mirror).

# source_tree DIR NAME: the project's files, tracked and new ones not
# ignored, copied into DIR/NAME, as a fresh clone has them.
source_tree() {
	local tree=$1/$2
	rm -rf "$1"
	mkdir -p "$tree"
	git ls-files -co --exclude-standard --deduplicate -z | while IFS= read -r -d '' file; do
		[ ! -e "$file" ] && [ ! -L "$file" ] || printf '%s\0' "$file"
	done | xargs -0 cp -P --parents -t "$tree"
}

# with_mounts ROOT COMMAND...: runs COMMAND on this machine while ROOT has
# /proc and /dev mounted. Where it can, it mounts them in a mount namespace
# of its own, which takes them along when it ends. In a chroot (where / is no
# mount point, so unshare cannot make the mounts private) it mounts them in
# place, /dev as a slave so that taking it down takes nothing of the
# machine's down with it, and unmounts them when COMMAND ends.
with_mounts() {
	# shellcheck disable=SC2016 # expanded by the inner shell
	local enter='
		root=$1; shift
		mount -t proc proc "$root/proc" || {
			echo "cannot mount /proc in $root: the Debian 12 roots need root with the right to mount" \
				"(a VM, a chroot, or a privileged container)" >&2
			exit 1
		}
		mount --rbind /dev "$root/dev"
		mount --make-rslave "$root/dev"
		"$@"'
	if unshare --mount --propagation private true 2>/dev/null; then
		unshare --mount --propagation private -- sh -euc "$enter" sh "$@"
	else
		sh -euc "trap 'umount -R \"\$root/dev\" 2>/dev/null; umount \"\$root/proc\" 2>/dev/null' EXIT
			$enter" sh "$@"
	fi
}

# in_root ROOT COMMAND...: runs COMMAND in ROOT as root, with /proc and /dev
# mounted (with_mounts), and nothing of the caller's environment.
in_root() {
	local root=$1
	shift
	cp /etc/resolv.conf "$root/etc/resolv.conf"
	with_mounts "$root" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
		LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# base_root: a fresh Debian 12 root with a C and C++ toolchain, CMake and
# pkg-config, made once and kept in the cache.
base_root() {
	local root=$cache/debian12-root
	local inputs="bookworm minbase gcc,g++,make,cmake,pkgconf,libc6-dev $mirror"
	if [ -f "$root/.inputs" ] && [ "$(cat "$root/.inputs")" = "$inputs" ]; then
		echo "$root"
		return
	fi
	log "making a Debian 12 root with debootstrap" >&2
	rm -rf "$root.new"
	debootstrap --variant=minbase --include=gcc,g++,make,cmake,pkgconf,libc6-dev \
		bookworm "$root.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
		{ tail -20 "$cache/debootstrap.log" >&2; fail "debootstrap failed"; }
	printf 'deb %s bookworm main\ndeb %s bookworm-updates main\n' "$mirror" "$mirror" \
		>"$root.new/etc/apt/sources.list"
	# The downloads stay in the cache folder of the root, not in the image.
	rm -f "$root.new"/var/cache/apt/archives/*.deb
	echo "$inputs" >"$root.new/.inputs"
	rm -rf "$root"
	mv "$root.new" "$root"
	echo "$root"
}

# fresh_root DIR: a copy of the base root at DIR, with the apt downloads of
# earlier runs.
fresh_root() {
	rm -rf "$1"
	cp -a "$(base_root)" "$1"
	mkdir -p "$cache/debian12-archives"
	find "$cache/debian12-archives" -name '*.deb' -exec cp -t "$1/var/cache/apt/archives" {} +
}

# keep_downloads ROOT: the packages apt downloaded into ROOT go to the cache.
keep_downloads() {
	mkdir -p "$cache/debian12-archives"
	find "$1/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache/debian12-archives" {} +
}
