/* SPDX-License-Identifier: MIT */
#pragma once

// The streams the daemon stand-in serves for the measurements: plain
// payloads of fixed sizes and Y800 pictures whose rows the library places
// at its stride.

#include "sim/frames/frame_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::bench {

struct StreamCase {
	std::string name;
	const char *media_type;
	std::string props;  // the open command's properties
	sim::Frame frame;   // sent for every PULL
};

// A payload of `bytes` bytes, said to be 640 x 480.
sim::Frame plain_frame(uint32_t bytes);

// A Y800 picture of `width` x `height` as a stream case named after it.
StreamCase y800_case(uint32_t width, uint32_t height);

// The standard cases: plain payloads and Y800 pictures in the sizes a
// camera sends.
std::vector<StreamCase> stream_cases();

// The geometries the layout rule is drawn from: each stride of the list at
// each frame size from 64 KiB to 8 MiB.
std::vector<StreamCase> grid_cases();

// Frames of 16 bytes to 1 MB, for the bounded calls.
std::vector<StreamCase> bounded_cases();

} // namespace mirvo::bench
