/* SPDX-License-Identifier: MIT */
#pragma once

// The per-frame cost of a fresh 16-byte-aligned buffer. Each frame is
// written whole (as a receive would) into: one buffer kept for every frame;
// a buffer from posix_memalign freed after each frame, as the library's
// frames are (the allocator hands the freed block back); and the same with
// the allocator's mapping threshold held at 512 KB, where a 32-bit glibc
// caps its sliding threshold, so that larger frames are mapped afresh each
// time as on the camera.

namespace mirvo::bench {

// Prints the table; 0, or 1 when a size could not be measured.
int run_allocation(double seconds, int rounds);

} // namespace mirvo::bench
