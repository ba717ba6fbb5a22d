// SPDX-License-Identifier: MIT
#include "bench/stream_cases.h"

#include "mirvo.h"

#include <algorithm>

namespace mirvo::bench {

// Builds the tables of stream cases from two frame makers and a grid of row lengths and sizes.
// Each case pairs the open command's properties with one ready frame, so the payloads are made
// when a table is built. Plain frames carry a fixed 640 x 480 label whatever their byte count.
sim::Frame plain_frame(uint32_t bytes)
{
	sim::Frame frame;
	frame.payload = sim::y800_image(bytes, 1, 0);
	frame.size = bytes;
	frame.width = 640;
	frame.height = 480;
	return frame;
}

StreamCase y800_case(uint32_t width, uint32_t height)
{
	const std::string size = std::to_string(width) + "x" + std::to_string(height);
	// The same size text goes into the name and the properties, so both match the frame's
	// geometry.
	return {"Y800 " + size, IMAGE_UNCOMPRESSED, "sdk_format=Y800&resolution=" + size,
	        sim::FrameSource({sim::Codec::Y800, width, height, 30, 0}).frame(0)};
}

std::vector<StreamCase> stream_cases()
{
	return {
		{"plain 100 KB", IMAGE_JPEG, "resolution=640x480", plain_frame(100 * 1024)},
		{"plain 2 MB", IMAGE_JPEG, "resolution=1920x1080", plain_frame(2 * 1024 * 1024)},
		y800_case(1920, 1080),
		y800_case(1080, 1920),
		y800_case(360, 640),
	};
}

// Rows that are a multiple of 16 long arrive whole, so the row is 8 bytes
// shorter there.
std::vector<StreamCase> grid_cases()
{
	std::vector<StreamCase> cases;
	for (uint32_t length : {64u, 180u, 360u, 720u, 1080u, 1920u, 4096u}) {
		// 64 becomes 56 and 720 becomes 712, which still round up to strides of 64 and 720; 180
		// stays.
		const uint32_t row = length % 16 ? length : length - 8;
		for (uint32_t kb : {64u, 256u, 1024u, 2048u, 8192u}) {
			// Division rounds down to whole rows: 64 KB of 56-byte rows gives 1170 rows, 65520
			// bytes.
			const uint32_t height = std::max(1u, kb * 1024 / row);
			sim::Frame frame;
			frame.payload.assign(std::size_t(row) * height, 'y');
			frame.size = uint32_t(frame.payload.size());
			frame.width = row;
			frame.height = height;
			cases.push_back({std::to_string(row) + " x " + std::to_string(height),
			                 IMAGE_UNCOMPRESSED, "sdk_format=Y800", frame});
		}
	}
	return cases;
}

std::vector<StreamCase> bounded_cases()
{
	return {
		{"plain 16 B", IMAGE_JPEG, "", plain_frame(16)},
		{"plain 4 KB", IMAGE_JPEG, "", plain_frame(4 * 1024)},
		{"plain 64 KB", IMAGE_JPEG, "", plain_frame(64 * 1024)},
		{"plain 256 KB", IMAGE_JPEG, "", plain_frame(256 * 1024)},
		{"plain 1 MB", IMAGE_JPEG, "", plain_frame(1024 * 1024)},
		y800_case(1024, 1024),
		y800_case(1000, 1000),
	};
}

} // namespace mirvo::bench
