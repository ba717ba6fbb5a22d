/* SPDX-License-Identifier: MIT */
#pragma once

// The layout of frames_fuzz's inputs, shared by the target and the program
// that writes its seeds: one byte of choices, then the bytes the daemon
// sends after accepting the session (frame messages, whole or cut).

#include <cstdint>

namespace mirvo::fuzz {

// The bits of an input's first byte.
enum FramesInputChoice : uint8_t {
	kAlignedStream = 1,  // a Y800 stream, whose rows the library aligns; else plain JPEG
	kBoundedWaits = 2,   // mirvo_get_frame_timeout(), the daemon stalling after the input
	kWaitOneMs = 4,      // with kBoundedWaits: waits of 1 ms rather than none
};

} // namespace mirvo::fuzz
