// SPDX-License-Identifier: MIT
#include "bench/library_placement.h"

#include "src/stream/row_placement.h"

namespace mirvo::bench {

// Repeats the library's placement decisions from its own constants and predicates, so that the
// benchmark's expectations follow when those change. The geometry comes first; the layout and the
// call count are both derived from it and from the processor's block size.
RowGeometry row_geometry(const sim::Frame &frame)
{
	const uint32_t row = frame.size / frame.height;
	// Rounds up to a multiple of 16: 641 becomes 656, while 640 stays and needs no placing.
	const uint32_t stride = (row + 15) & ~15u;
	return {row, stride, frame.height, row != stride};
}

uint32_t block_bytes()
{
	return stream::block_bytes_for_this_processor();
}

uint32_t scatter_row_bytes()
{
	return block_bytes() > stream::kSmallBlockBytes ? stream::kScatterRowBytesLargeBlocks
	                                                : stream::kScatterRowBytes;
}

uint32_t rows_per_scatter_receive()
{
	return stream::kRowsPerReceive;
}

LayoutPlan library_layout(const RowGeometry &g)
{
	if (stream::scatters(g.row_bytes, block_bytes()))
		return {Layout::Scatter};
	// A payload of one block arrives whole; longer ones as they come.
	if (uint64_t(g.row_bytes) * g.height <= block_bytes())
		return {Layout::Chunk, block_bytes()};
	return {Layout::Drain, block_bytes()};
}

unsigned library_calls(const RowGeometry &g)
{
	if (!g.placed)
		return 3;
	const uint32_t per_call = stream::scatters(g.row_bytes, block_bytes())
	                              ? stream::kRowsPerReceive
	                              : stream::rows_per_block(g.row_bytes, g.stride, block_bytes());
	// Rounds up for a last partial batch: 480 rows at 64 per call take 8 receives, 10 calls in
	// all.
	return 2 + (g.height + per_call - 1) / per_call;
}

} // namespace mirvo::bench
