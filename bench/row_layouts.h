/* SPDX-License-Identifier: MIT */
#pragma once

// Hand-written ways of receiving a Y800 payload of packed rows into rows at
// a 16-byte stride, as the library lays them out, for comparing the layout's
// own cost with the library's. Each leaves the rows' tails as the allocator
// gave them, as the library does, except Overwrite, which shows what that
// costs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::bench {

enum class Layout {
	Scatter,  // one scatter receive per 2 KiB list of rows (as the library
	          // keeps on its stack), each row at its place
	Spread,   // the whole payload at the buffer's start, then rows moved
	          // from the last to the first into their places; tails kept
	          // (in memory allocated for the frame, as the library does)
	Overwrite,  // Spread, with the tails the packed rows covered left
	            // overwritten: not the library's layout
	Chunk,    // blocks of rows, each received packed at its final place and
	          // spread at once while it is in cache; tails kept (in no
	          // more bytes than the block's, which limits the rows of a
	          // block), as the library does
	Bounce,   // blocks of rows received into a small buffer of their own,
	          // then copied to their places
	Drain,    // whatever has arrived (up to chunk_bytes, or the rest of the
	          // payload when 0) received at the next row's place, without
	          // waiting for more, and spread at once; tails kept
};

struct LayoutPlan {
	Layout layout;
	std::size_t chunk_bytes = 0;  // Chunk and Bounce: bytes per block at most
	                              // (whole rows, one row at least)
	std::string name() const;
	// Whether the rows' tails stay as the allocator gave them.
	bool keeps_tails() const { return layout != Layout::Overwrite; }
	bool operator==(const LayoutPlan &other) const
	{
		return layout == other.layout && chunk_bytes == other.chunk_bytes;
	}
};

// The layouts the hand-written clients use, in the order they are printed.
std::vector<LayoutPlan> layout_plans();

// Receives exactly `length` bytes, continuing after a short count, as the
// library does. False when the peer hung up or the receive failed.
bool receive_all(int fd, void *buffer, std::size_t length);

// Bytes of the scratch memory place_rows() needs for rows of `row_bytes`.
std::size_t scratch_bytes(const LayoutPlan &plan, uint32_t row_bytes);

// Receives `height` packed rows of `row_bytes` into `base`, rows `stride`
// apart, the way `plan` says, with `scratch` of scratch_bytes(). False on a
// hang-up or a failed receive.
bool place_rows(const LayoutPlan &plan, int fd, unsigned char *base, uint32_t row_bytes,
                uint32_t stride, uint32_t height, unsigned char *scratch);

} // namespace mirvo::bench
