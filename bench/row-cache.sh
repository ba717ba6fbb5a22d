#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs mirvo-row-cache under valgrind's cachegrind on caches like the
# camera's (a 32 KiB 4-way level-1 data cache of 32-byte lines, and a
# level-2 cache of 128 KiB, of 256 KiB, or none, which is simulated as a
# last level the size and shape of the level-1 cache, so that what misses
# the level-1 cache goes to memory), for the library's code with the C
# library reporting no level-2 cache (as the camera's does, so its rule's
# fallback), and for each hand-written layout client, on every row case.
#
# Per frame (each client places F1 frames, then F2, and the difference is
# divided by F2 - F1, so that neither the set-up nor the first, cold frame
# counts): thousands of instructions, of level-1 data misses and of memory
# accesses (last-level misses), the receives, and an estimate of the
# cycles: INSTR_CYCLES an instruction, MISS_CYCLES a level-1 miss served by
# the level-2 cache, MEMORY_CYCLES one served by memory, CALL_CYCLES a
# receive and PIECE_CYCLES a piece of a scatter receive (the kernel's work
# per piece, which the emulation does not show). `lib/best` is the best
# layout's estimate over the library's. The C library is told not to copy
# with `rep movsb`, which cachegrind counts as an instruction a byte.
#
# The instructions are this PC's: its copies move 16 or 32 bytes an
# instruction, a 32-bit camera's 4, so the estimate understates what a pass
# over the rows costs there against a miss (INSTR_CYCLES=4 makes up for it).
#
# Usage: bench/row-cache.sh [BUILD_DIR]   (default: build)
# Environment: LEVEL2 (the reported level-2 cache for lib, default 0),
# JOBS (parallel runs, default 4), F1 F2 (default 1 and 5), INSTR_CYCLES
# (1), MISS_CYCLES (10), MEMORY_CYCLES (60), CALL_CYCLES (2000),
# PIECE_CYCLES (100), CLIENTS (default lib and every layout client), CASES
# (a pattern of case names, default all), D1 (the level-1 data cache as
# cachegrind takes it, default 32768,4,32), CACHES (the level-2 caches, as
# NAME:SIZE,WAYS,LINE, default the three above).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
program="$build_dir/bench/mirvo-row-cache"
[ -x "$program" ] || { echo "row-cache.sh: build $program first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "row-cache.sh: needs valgrind" >&2; exit 1; }
level2=${LEVEL2:-0}
jobs=${JOBS:-4}
f1=${F1:-1}
f2=${F2:-5}
out=$(mktemp -d "${TMPDIR:-/tmp}/mirvo-row-cache-XXXXXX")
trap 'rm -rf "$out"' EXIT

mapfile -t cases < <("$program" --list | awk -F'\t' '$1 == "case" {print $2}' |
	grep -e "${CASES:-.}")
if [ -n "${CLIENTS:-}" ]; then
	read -r -a clients <<<"$CLIENTS"
else
	mapfile -t clients < <("$program" --list | awk -F'\t' '$1 == "client" {print $2}')
fi
read -r -a caches <<<"${CACHES:-128K:131072,8,32 256K:262144,8,32 none:32768,4,32}"
d1=${D1:-32768,4,32}

# One run: cache, case, client, frames; its counts in a file of its own.
run_one() {
	local name=$1 ll=$2 case=$3 client=$4 frames=$5
	local tag
	tag=$(printf '%s|%s|%s|%s' "$name" "$case" "$client" "$frames" | tr ' /' '__')
	local lev=()
	[ "$client" != lib ] || lev=(--level2 "$level2")
	GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2147483647 \
	valgrind --tool=cachegrind --cache-sim=yes --I1=32768,4,32 --D1="$d1" --LL="$ll" \
		--cachegrind-out-file="$out/$tag.cg" --log-file="$out/$tag.log" \
		"$program" --case "$case" --client "$client" --frames "$frames" "${lev[@]}" \
		>"$out/$tag.txt"
	awk -v name="$name" -v c="$case" -v client="$client" -v frames="$frames" '
		/^events:/ { for (i = 2; i <= NF; i++) ev[i - 1] = $i }
		/^summary:/ { for (i = 2; i <= NF; i++) v[ev[i - 1]] = $i }
		END { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", name, c, client, frames, v["Ir"],
		      v["D1mr"] + v["D1mw"], v["DLmr"] + v["DLmw"] }' "$out/$tag.cg" >"$out/$tag.count"
}
export -f run_one
export out level2 program d1

for cache in "${caches[@]}"; do
	for case in "${cases[@]}"; do
		for client in "${clients[@]}"; do
			for frames in "$f1" "$f2"; do
				printf '%s\0%s\0%s\0%s\0%s\0' "${cache%%:*}" "${cache#*:}" "$case" "$client" "$frames"
			done
		done
	done
done | xargs -0 -n 5 -P "$jobs" bash -c 'run_one "$@"' _

# The receives and pieces per frame, from the longer runs' own report.
cat "$out"/*.txt | awk -F'\t' -v f2="$f2" '$3 == f2 {print $1 "\t" $2 "\t" $4 "\t" $5 "\t" $6}' |
	sort -u >"$out/calls"
cat "$out"/*.count | awk -F'\t' -v f1="$f1" -v f2="$f2" \
	-v instr="${INSTR_CYCLES:-1}" -v piece="${PIECE_CYCLES:-100}" -v miss="${MISS_CYCLES:-10}" -v mem="${MEMORY_CYCLES:-60}" -v call="${CALL_CYCLES:-2000}" \
	-v calls_file="$out/calls" -v level2="$level2" '
	BEGIN {
		FS = "\t"
		while ((getline line < calls_file) > 0) {
			split(line, f, "\t"); calls[f[1] "\t" f[2]] = f[3]; pieces[f[1] "\t" f[2]] = f[4]
			if (f[2] == "lib") own[f[1]] = f[5]
		}
	}
	{
		key = $1 "\t" $2 "\t" $3
		if ($4 == f1) { ir1[key] = $5; d11[key] = $6; ll1[key] = $7 }
		else { ir2[key] = $5; d12[key] = $6; ll2[key] = $7 }
		if (!(($1 "\t" $2) in seen)) { seen[$1 "\t" $2] = 1; order[++n] = $1 "\t" $2 }
		if (!($3 in cl)) { cl[$3] = 1; clients[++m] = $3 }
	}
	END {
		d = f2 - f1
		for (i = 1; i <= n; i++) {
			split(order[i], k, "\t")
			printf "\nlevel-2 cache %s, %s (lib: level-2 reported %s, so %s)\n", k[1], k[2], level2, own[k[2]]
			printf "%-11s %10s %9s %9s %8s %7s %10s\n", "client", "kinstr", "kD1miss", "kmemory", "receives", "pieces", "kcycles"
			best = ""; lib = 0
			for (j = 1; j <= m; j++) {
				key = order[i] "\t" clients[j]
				if (!(key in ir2)) continue
				ir = (ir2[key] - ir1[key]) / d; d1 = (d12[key] - d11[key]) / d
				ll = (ll2[key] - ll1[key]) / d; rc = calls[k[2] "\t" clients[j]]
				pc = pieces[k[2] "\t" clients[j]]
				cyc = instr * ir + miss * (d1 - ll) + mem * ll + call * rc + piece * pc
				printf "%-11s %10.1f %9.2f %9.2f %8.2f %7.0f %10.1f\n", clients[j], ir / 1000, d1 / 1000, ll / 1000, rc, pc, cyc / 1000
				if (clients[j] == "lib") lib = cyc
				else if (clients[j] != "overwrite" && (best == "" || cyc < bestc)) { best = clients[j]; bestc = cyc }
			}
			if (lib > 0 && best != "")
				printf "best layout %s; lib/best %.3f\n", best, bestc / lib
		}
	}'
