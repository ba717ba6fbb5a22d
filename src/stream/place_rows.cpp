// SPDX-License-Identifier: MIT
#include "src/stream/place_rows.h"

#include "src/stream/row_placement.h"
#include "src/stream/row_tail.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace mirvo::stream {
namespace {

struct TailsFree {
	void operator()(void *tails) const noexcept { std::free(tails); }
};
using TailsPtr = std::unique_ptr<void, TailsFree>;

// While a block is spread, the tails its packed rows cover are kept aside:
// in this much stack, or in memory of their own when there are more.
constexpr uint32_t kKeptTailBytes = 2048;

// Rows straight into their places, one scatter receive per kRowsPerReceive
// rows.
bool scatter_rows(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                  uint32_t height, Deadline deadline) noexcept
{
	iovec batch[kRowsPerReceive];
	for (uint32_t row = 0; row < height;) {
		const uint32_t count = std::min(height - row, kRowsPerReceive);
		for (uint32_t i = 0; i < count; ++i) {
			batch[i].iov_base = base + static_cast<std::size_t>(row + i) * stride;
			batch[i].iov_len = row_bytes;
		}
		if (receive_pieces(fd, batch, count, deadline).outcome != IoOutcome::kDone)
			return false;
		row += count;
	}
	return true;
}

// The tails of `count` rows from the first one's, `at`, rows `stride` apart,
// into `kept`, one after the other.
void keep_tails(unsigned char *kept, const unsigned char *at, uint32_t stride, uint32_t tail,
                uint32_t count) noexcept
{
	for (const unsigned char *end = at + std::size_t(count) * stride; at != end;
	     at += stride, kept += tail)
		copy_tail(kept, at, tail);
}

// The `rows` packed rows at `start` moved to their places `stride` apart,
// from the last to the first (each row's place is at or beyond where it
// lies; the first is in place), each with its tail put back from `kept`.
// Pointers step from row to row, so the loop does no more than the copies.
void spread_rows(unsigned char *start, uint32_t row_bytes, uint32_t stride, uint32_t rows,
                 const unsigned char *kept) noexcept
{
	const uint32_t tail = stride - row_bytes;
	unsigned char *place = start + std::size_t(rows) * stride;
	const unsigned char *packed = start + std::size_t(rows) * row_bytes;
	const unsigned char *kept_tail = kept + std::size_t(rows) * tail;
	while (place != start + stride) {
		place -= stride;
		packed -= row_bytes;
		kept_tail -= tail;
		std::memmove(place, packed, row_bytes);
		copy_tail(place + row_bytes, kept_tail, tail);
	}
	copy_tail(start + row_bytes, kept, tail);
}

// Rows in blocks of at most `per_block` rows. Each receive takes what has
// arrived of the payload, up to a block, at the place of the first row not
// yet wholly in place, and the rows it completes are moved out to the stride
// at once, from the last to the first (each row's place is at or beyond where
// it arrived), while they are in cache; the part of a row it ends with moves
// to that row's place, to be completed by the next receive. The tails the
// packed bytes covered are put back from `kept`, which holds `per_block` of
// them. A payload of one block is taken whole, in one receive.
bool spread_blocks(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                   uint32_t height, uint32_t per_block, unsigned char *kept,
                   Deadline deadline) noexcept
{
	const uint32_t tail = stride - row_bytes;
	const std::size_t payload = static_cast<std::size_t>(row_bytes) * height;
	const std::size_t block = static_cast<std::size_t>(per_block) * row_bytes;
	const bool whole = height <= per_block;
	uint32_t row = 0;       // the first row not wholly in place
	std::size_t done = 0;   // bytes of it in place
	std::size_t taken = 0;  // payload bytes received
	while (taken < payload) {
		unsigned char *start = base + static_cast<std::size_t>(row) * stride;
		const std::size_t want = std::min(block - done, payload - taken);
		// Rows whose tails the packed bytes may cover: no more than a block.
		const uint32_t covered =
		    std::min<std::size_t>((done + want) / row_bytes, height - row);
		keep_tails(kept, start + row_bytes, stride, tail, covered);
		const IoResult got = whole ? receive_bytes(fd, start + done, want, deadline)
		                           : receive_some(fd, start + done, want, deadline);
		if (got.outcome != IoOutcome::kDone)
			return false;
		taken += got.bytes;
		const std::size_t packed = done + got.bytes;
		const uint32_t rows = static_cast<uint32_t>(packed / row_bytes);
		done = packed % row_bytes;
		if (rows == 0)
			continue;
		// The part of the next row first: it lies beyond every row it
		// follows, and its place beyond them all.
		if (done > 0)
			std::memmove(start + std::size_t(rows) * stride,
			             start + std::size_t(rows) * row_bytes, done);
		spread_rows(start, row_bytes, stride, rows, kept);
		row += rows;
	}
	return true;
}

// Blocks of as many rows as `block_bytes` holds, their kept tails on the
// stack or, when they need more, in memory of their own. When that memory
// cannot be had, the blocks hold as many rows as the stack keeps tails for:
// more receives, the same frame.
bool place_in_blocks(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                     uint32_t height, uint32_t block_bytes, Deadline deadline) noexcept
{
	const uint32_t tail = stride - row_bytes;
	uint32_t per_block = std::min(height, rows_per_block(row_bytes, stride, block_bytes));
	unsigned char stack[kKeptTailBytes];
	TailsPtr heap;
	unsigned char *kept = stack;
	if (static_cast<std::size_t>(per_block) * tail > sizeof(stack)) {
		heap.reset(std::malloc(static_cast<std::size_t>(per_block) * tail));
		if (heap)
			kept = static_cast<unsigned char *>(heap.get());
		else
			per_block = sizeof(stack) / tail;
	}
	return spread_blocks(fd, base, row_bytes, stride, height, per_block, kept, deadline);
}

} // namespace

bool place_rows(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                uint32_t height, uint32_t block_bytes, Deadline deadline) noexcept
{
	// Rows that already lie at the stride arrive in one receive.
	if (row_bytes == stride)
		return receive_bytes(fd, base, static_cast<std::size_t>(row_bytes) * height, deadline)
		           .outcome == IoOutcome::kDone;
	if (scatters(row_bytes, block_bytes))
		return scatter_rows(fd, base, row_bytes, stride, height, deadline);
	return place_in_blocks(fd, base, row_bytes, stride, height, block_bytes, deadline);
}

} // namespace mirvo::stream
