/* SPDX-License-Identifier: MIT */
#pragma once

// Allocation failures on demand: the test program defines malloc(), calloc(),
// realloc(), posix_memalign(), aligned_alloc(), memalign() and the plain
// forms of operator new, forwards them to the C library and, while a
// FailingAllocations object is alive on the calling thread, fails the one
// chosen (returning NULL, or throwing std::bad_alloc from operator new).
// Other threads, the daemon stand-in's among them, are never failed.

#include <cstddef>
#include <cstdint>

namespace mirvo::test {

struct AllocationFault {
	// The allocation to fail, numbered from 0 as they are made on this
	// thread; negative: none by number.
	int nth = -1;
	// Every allocation of more bytes fails as well.
	std::size_t larger_than = SIZE_MAX;
	// Count and fail only operator new, not the C library's functions
	// (GLib's allocator ends the program when those fail).
	bool operator_new_only = false;
};

class FailingAllocations {
public:
	explicit FailingAllocations(AllocationFault fault);
	~FailingAllocations();
	FailingAllocations(const FailingAllocations &) = delete;
	FailingAllocations &operator=(const FailingAllocations &) = delete;

	// Allocations seen on this thread so far, failed ones included.
	int seen() const;
	// Whether one was failed.
	bool failed() const;
};

} // namespace mirvo::test
