/* SPDX-License-Identifier: MIT */
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

// How the library places the packed rows of an aligned payload, shared with
// the benchmark so that its client of the library's own layout follows it.

namespace mirvo::stream {

// Row placement: how the packed rows of an aligned payload reach their places
// at the stride, chosen by the row length and by the processor's cache:
//
// - Rows that already lie at the stride (a multiple of 16 bytes): the
//   payload in one receive.
// - Long rows: scatter receives straight into the rows. The kernel copies
//   each byte once, and what it pays per piece is small against a long row.
// - Other rows: blocks of packed rows, each received at the block's place
//   and spread to the stride at once, while it is in cache, the tails the
//   packed bytes covered put back. A payload of one block is received whole;
//   a longer one is taken as it arrives, each receive taking what is there,
//   up to a block, and spreading the rows it completes, so that rows are
//   spread while the daemon is still sending.
//
// A block is as large as stays in the processor's own cache while it is
// spread: half the level-2 cache as the C library reports it, at most
// 256 KiB. Where the C library reports no cache, as the camera's does, or
// one smaller than 64 KiB, blocks are 16 KiB, half of a small level-1 data
// cache (32 KiB, 4-way), so that a block and the rows it is spread into fit
// in it together: the camera's processor has small caches and slow memory,
// and a block the size of the whole level-1 cache pushes itself out while it
// is spread, which costs a second pass through memory. With such small
// blocks rows are scattered from 256 bytes: a scatter piece costs about as
// much as copying a few hundred bytes, and scatter receives copy each byte
// once where blocks pass it twice (and a 32-bit list takes 256 rows a
// receive, fewer receives than blocks of 16 KiB). Against large blocks,
// which spread rows in cache, scatter receives only keep up from rows of
// about 4 KiB. The measurements behind these choices (mirvo-bench --grid,
// and bench/row-cache.sh, which simulates the camera's caches) are in the
// guide's performance page.

// Blocks where the C library reports no level-2 cache, or one smaller than
// kSmallestLevel2Bytes.
inline constexpr uint32_t kSmallBlockBytes = 16 * 1024;
inline constexpr long kSmallestLevel2Bytes = 64 * 1024;
// Blocks at most, whatever the cache: about what the daemon's socket holds
// at once (its send buffer, 208 KiB by default). The tails of a whole block
// are kept before each receive, so a block much larger than what one
// receive can bring costs tails kept for nothing.
inline constexpr uint32_t kLargestBlockBytes = 256 * 1024;
// Rows of at least this many bytes are received straight into their
// places, in blocks of kSmallBlockBytes and in larger ones.
inline constexpr uint32_t kScatterRowBytes = 256;
inline constexpr uint32_t kScatterRowBytesLargeBlocks = 4096;

// The tails of a block take no more bytes than the block itself, and no more
// than this: short rows with long tails make blocks of fewer rows, and the
// memory for the tails stays small against a frame (and well below the
// size from which the allocator maps memory of its own for each request).
inline constexpr uint32_t kMostKeptTailBytes = 64 * 1024;

// Rows handed to one scatter receive: as many as a list of 2 KiB holds (256
// on the 32-bit camera, 128 on a 64-bit PC). The list lives on the stack,
// small enough for the small stacks some application threads run on, and
// needs no allocation that could fail in the middle of a frame.
inline constexpr uint32_t kRowsPerReceive = 2048 / sizeof(iovec);

// Bytes of packed rows in one block on this processor.
inline uint32_t block_bytes_for_this_processor() noexcept
{
	const long level2 = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
	if (level2 < kSmallestLevel2Bytes)
		return kSmallBlockBytes;
	return static_cast<uint32_t>(std::min<long>(level2 / 2, kLargestBlockBytes));
}

// Whether rows of `row_bytes` are scattered straight into their places.
inline bool scatters(uint32_t row_bytes, uint32_t block_bytes) noexcept
{
	return row_bytes >= (block_bytes > kSmallBlockBytes ? kScatterRowBytesLargeBlocks
	                                                    : kScatterRowBytes);
}

// Rows of a block: as many as fill it, and no more than keep their tails in
// as many bytes again, kMostKeptTailBytes at most.
inline uint32_t rows_per_block(uint32_t row_bytes, uint32_t stride,
                               uint32_t block_bytes) noexcept
{
	uint32_t rows = block_bytes / row_bytes;
	const uint32_t tail = stride - row_bytes;
	if (tail > 0)
		rows = std::min(rows, std::min(block_bytes, kMostKeptTailBytes) / tail);
	return std::max<uint32_t>(1, rows);
}

} // namespace mirvo::stream
