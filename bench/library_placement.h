/* SPDX-License-Identifier: MIT */
#pragma once

// The library's row placement (src/stream/row_placement.h) as the benchmark
// needs it: the aligned geometry of a Y800 frame, the hand-written layout
// that places its rows as the library does, and the system calls per frame
// the library needs for it.

#include "bench/row_layouts.h"
#include "sim/frames/frame_source.h"

#include <cstdint>

namespace mirvo::bench {

// Aligned geometry of a Y800 frame as the library computes it.
struct RowGeometry {
	uint32_t row_bytes;
	uint32_t stride;
	uint32_t height;
	// False when the rows already lie at the stride and arrive whole.
	bool placed;
};

RowGeometry row_geometry(const sim::Frame &frame);

// Bytes of packed rows in one of the library's blocks on this processor.
uint32_t block_bytes();

// The shortest rows the library scatters on this processor.
uint32_t scatter_row_bytes();

// Rows the library scatters in one receive.
uint32_t rows_per_scatter_receive();

// The hand-written layout the library's placement of rows like these matches.
LayoutPlan library_layout(const RowGeometry &g);

// System calls per frame the library needs: the PULL, the header, and the
// payload's receives: one per batch of scattered rows, or one per block
// when the payload has arrived.
unsigned library_calls(const RowGeometry &g);

} // namespace mirvo::bench
