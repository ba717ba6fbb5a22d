/* SPDX-License-Identifier: MIT */
#pragma once

// Frames of the stand-in's Y800 pattern for the stream tests: frame n of a
// stream is `height` rows of pattern bytes computed from (x, y, n), with
// timestamp 1000 + n, so that a frame that arrives whole, in its place and
// in its turn can be told from any other.

#include "sim/daemon/messages.h"
#include "sim/frames/frame_source.h"
#include "mirvo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace mirvo::test {

struct Geometry {
	uint32_t row_bytes;  // bytes per row in the payload
	uint32_t height;
	uint32_t width;      // as the header says
	uint32_t stride;     // expected of the frame: 0 for plain frames
};

// The frame message for frame `n`.
inline std::string pattern_message(const Geometry &g, uint32_t n)
{
	const std::string payload = sim::y800_image(g.row_bytes, g.height, n);
	return sim::frame_message({.size = static_cast<uint32_t>(payload.size()),
	                           .timestamp = 1000 + n,
	                           .width = g.width,
	                           .height = g.height},
	                          payload);
}

// `frame` is frame `n`, whole: its timestamp, height, stride and every row.
inline void expect_pattern_frame(const mirvo_frame *frame, const Geometry &g, uint32_t n)
{
	ASSERT_NE(frame, nullptr);
	EXPECT_EQ(mirvo_frame_timestamp(frame), 1000u + n);
	EXPECT_EQ(mirvo_frame_height(frame), g.height);
	EXPECT_EQ(mirvo_frame_stride(frame), g.stride);
	const auto *data = static_cast<const uint8_t *>(mirvo_frame_data(frame));
	ASSERT_NE(data, nullptr);
	const std::string rows = sim::y800_image(g.row_bytes, g.height, n);
	const uint32_t step = g.stride ? g.stride : g.row_bytes;
	for (uint32_t y = 0; y < g.height; ++y) {
		const char *sent = rows.data() + std::size_t(y) * g.row_bytes;
		ASSERT_EQ(std::memcmp(data + std::size_t(y) * step, sent, g.row_bytes), 0) << "row " << y;
	}
}

} // namespace mirvo::test
