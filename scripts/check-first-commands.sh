#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's opening commands, word for word, on a fresh Debian 12 machine:
# a Debian 12 root made with debootstrap (kept in MIRVO_CACHE_DIR, default
# build-cache, with apt's downloads, between runs) gets a copy of the source
# tree as a fresh clone has it, and runs each line of the README's block as
# root from the top of that tree, with CI=true as CI runners set it (without
# it, build.sh only leaves the GStreamer plugin to what is installed). Each
# line must succeed; the demo must leave its frames and the suite must pass.
#
# Runs as root (debootstrap, chroot), through sudo if need be. Folders:
# FIRST_COMMANDS_DIR (build-first-commands) for the root, MIRVO_CACHE_DIR,
# DEBIAN_MIRROR (http://deb.debian.org/debian) as for check-packages.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${FIRST_COMMANDS_DIR:-build-first-commands}")
cache=$(realpath -m "${MIRVO_CACHE_DIR:-build-cache}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

log() { echo "check-first-commands: $*"; }
fail() { log "$*"; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
	command -v sudo >/dev/null || fail "run as root: the Debian 12 root needs debootstrap and chroot"
	exec sudo --preserve-env=FIRST_COMMANDS_DIR,MIRVO_CACHE_DIR,DEBIAN_MIRROR bash "$0" "$@"
fi

source scripts/readme_blocks.sh
source scripts/debian_roots.sh

block=$(readme_block first-commands)
[ -n "$block" ] || fail "the README has no block first-commands"

mkdir -p "$cache" "$work"
exec 9>"$cache/.debian12.lock"
flock 9

root=$work/debian12
fresh_root "$root"
source_tree "$root/src" libmirvo
# Each line as the README gives it, with what a CI runner sets.
while IFS= read -r line; do
	[ -n "$line" ] || continue
	started=$SECONDS
	log "running: $line"
	in_root "$root" /bin/bash -c "cd /src/libmirvo && export CI=true && $line" >"$work/line.log" 2>&1 ||
		{ tail -40 "$work/line.log"; keep_downloads "$root"; fail "this line of the README fails: $line"; }
	keep_downloads "$root"
	log "passed in $((SECONDS - started)) s: $(tail -1 "$work/line.log")"
done <<<"$block"

frames=$(find "$root/src/libmirvo/demo-frames" -type f | wc -l)
[ "$frames" -gt 0 ] || fail "the demo left no frames"
grep -q '^100% tests passed' "$work/line.log" || fail "the test suite did not pass whole"
log "the demo left $frames files, the suite: $(grep '^100% tests passed' "$work/line.log")"
rm -rf "$root"
