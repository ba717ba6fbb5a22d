/* SPDX-License-Identifier: MIT */
#pragma once

// The test program defines posix_memalign(): it forwards to the C library
// and fills each block with kAlignedFill, so that a test can tell bytes the
// library wrote from bytes it left as the allocator gave them.

#include <cstdint>

namespace mirvo::test {

inline constexpr uint8_t kAlignedFill = 0xA5;

// Blocks filled so far. Stays 0 where the allocator is replaced underneath
// the program (valgrind does that), and then nothing was filled.
unsigned aligned_fills();

// True when running under valgrind, whose allocator replaces ours: the
// contents of fresh blocks are then undefined and must not be read.
bool allocator_replaced();

} // namespace mirvo::test
