// SPDX-License-Identifier: MIT
#include "tests/stream/aligned_fill.h"

#include "sim/interpose/real_functions.h"

#include <stdlib.h>
// Builds for the camera have no valgrind, and no header of it either.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#include <atomic>
#include <cstddef>
#include <cstring>

namespace mirvo::test {
namespace {

std::atomic<unsigned> g_fills{0};

} // namespace

unsigned aligned_fills()
{
	return g_fills.load();
}

bool allocator_replaced()
{
	return RUNNING_ON_VALGRIND != 0;
}

} // namespace mirvo::test

extern "C" __attribute__((visibility("default"))) int posix_memalign(void **out, size_t alignment,
                                                                     size_t size) noexcept
{
	int result = mirvo::sim::real_functions().posix_memalign(out, alignment, size);
	if (result == 0 && *out) {
		std::memset(*out, mirvo::test::kAlignedFill, size);
		++mirvo::test::g_fills;
	}
	return result;
}
