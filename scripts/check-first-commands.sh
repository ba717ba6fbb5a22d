#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's opening commands, word for word, on a fresh Debian 12 machine:
# a Debian 12 root made with debootstrap (kept in MIRVO_CACHE_DIR, default
# build-cache, with apt's downloads, between runs) gets a copy of the source
# tree as a fresh clone has it, and runs each line of the README's block as
# root from the top of that tree, with CI=true as CI runners set it. Each
# line must succeed; the demo must leave its frames and the suite must pass.
# Then the first line again on another fresh root without CI=true, as at a
# terminal (the demo is where the two differed: CI asks for the GStreamer
# plugin, which --demo does not install).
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

# run_line ROOT SETTING LINE: runs LINE of the README in ROOT's copy of the
# tree, with SETTING (an export, or nothing) before it.
run_line() {
	local started=$SECONDS
	log "running${2:+ with $2}: $3"
	in_root "$1" /bin/bash -c "cd /src/libmirvo && ${2:+export $2 && }$3" >"$work/line.log" 2>&1 ||
		{ tail -40 "$work/line.log"; keep_downloads "$1"; fail "this line of the README fails: $3"; }
	keep_downloads "$1"
	log "passed in $((SECONDS - started)) s: $(tail -1 "$work/line.log")"
}

# demo_frames ROOT: the files the demo left.
demo_frames() {
	local frames
	frames=$(find "$1/src/libmirvo/demo-frames" -type f 2>/dev/null | wc -l)
	[ "$frames" -gt 0 ] || fail "the demo left no frames"
	echo "$frames"
}

root=$work/debian12
fresh_root "$root"
source_tree "$root/src" libmirvo
while IFS= read -r line; do
	[ -z "$line" ] || run_line "$root" CI=true "$line"
done <<<"$block"
grep -q '^100% tests passed' "$work/line.log" || fail "the test suite did not pass whole"
log "with CI=true: the demo left $(demo_frames "$root") files, the suite: $(grep '^100% tests passed' "$work/line.log")"
rm -rf "$root"

fresh_root "$root"
source_tree "$root/src" libmirvo
run_line "$root" "" "$(head -1 <<<"$block")"
log "without CI: the demo left $(demo_frames "$root") files"
rm -rf "$root"
