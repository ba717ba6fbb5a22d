// SPDX-License-Identifier: MIT
#include "tests/stream/failing_allocator.h"

#include "sim/interpose/real_functions.h"

#include <malloc.h>
#include <stdlib.h>

#include <cerrno>
#include <new>

namespace mirvo::test {
namespace {

// Injects allocation failures by standing in for the C library's allocation functions and operator
// new. Each replacement asks should_fail() first, then either reports failure in its own way or
// forwards to real(). The fault, its count and its outcome live in one record per thread, which
// FailingAllocations arms on construction and disarms on destruction, so the object itself holds
// nothing and must be created and destroyed on the thread whose allocations are to fail.
struct Fault {
	bool armed = false;
	AllocationFault what;
	int seen = 0;
	bool failed = false;
};

// Plain data with static storage on each thread: set up without allocating.
thread_local Fault t_fault;

enum class From { kCLibrary, kOperatorNew };

bool should_fail(std::size_t size, From from = From::kCLibrary)
{
	Fault &fault = t_fault;
	// Leaves before counting, so with operator_new_only set, calls to malloc() and the like do not
	// shift the numbering.
	if (!fault.armed || (fault.what.operator_new_only && from != From::kOperatorNew))
		return false;
	// The count moves on whichever test decides. With nth = 2 the third counted call fails, as
	// seen is then 2, and becomes 3; a negative nth never matches. A size equal to larger_than
	// passes.
	bool fail = fault.seen++ == fault.what.nth || size > fault.what.larger_than;
	fault.failed = fault.failed || fail;
	return fail;
}

// The C library's functions (or a sanitizer's, which wrap them).
const mirvo::sim::RealFunctions &real()
{
	return mirvo::sim::real_functions();
}

} // namespace

FailingAllocations::FailingAllocations(AllocationFault fault)
{
	// Replaces the whole record, so numbering restarts at 0 and an earlier fault on this thread is
	// dropped.
	t_fault = Fault{true, fault, 0, false};
}

FailingAllocations::~FailingAllocations()
{
	t_fault.armed = false;
}

int FailingAllocations::seen() const
{
	return t_fault.seen;
}

bool FailingAllocations::failed() const
{
	return t_fault.failed;
}

} // namespace mirvo::test

using namespace mirvo::test;

#define MIRVO_TEST_EXPORT extern "C" __attribute__((visibility("default")))
// The loader may call these while a sanitizer's runtime sets itself up.
#define MIRVO_TEST_ALLOCATOR MIRVO_TEST_EXPORT MIRVO_SIM_EARLY_CALL

MIRVO_TEST_ALLOCATOR void *malloc(size_t size) noexcept
{
	if (should_fail(size)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real().malloc(size);
}

MIRVO_TEST_ALLOCATOR void *calloc(size_t count, size_t size) noexcept
{
	if (should_fail(count * size)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real().calloc(count, size);
}

MIRVO_TEST_ALLOCATOR void *realloc(void *block, size_t size) noexcept
{
	if (should_fail(size)) {
		errno = ENOMEM;
		// The old block is neither freed nor moved and still belongs to the caller.
		return nullptr;
	}
	return real().realloc(block, size);
}

MIRVO_TEST_ALLOCATOR int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
	// The error is the return value here; errno and *out stay as they were.
	if (should_fail(size))
		return ENOMEM;
	return real().posix_memalign(out, alignment, size);
}

MIRVO_TEST_ALLOCATOR void *aligned_alloc(size_t alignment, size_t size) noexcept
{
	if (should_fail(size)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real().aligned_alloc(alignment, size);
}

MIRVO_TEST_ALLOCATOR void *memalign(size_t alignment, size_t size) noexcept
{
	if (should_fail(size)) {
		errno = ENOMEM;
		return nullptr;
	}
	return real().memalign(alignment, size);
}

// operator new in terms of the C library's malloc, so that it can fail on
// demand also where a sanitizer provides its own; delete frees alike.
namespace {

void *new_block(std::size_t size)
{
	if (should_fail(size, From::kOperatorNew))
		throw std::bad_alloc();
	// Calls the real malloc() directly, so one new is counted once. Size 0 becomes 1 because
	// malloc(0) may return NULL, which would look like a failure.
	void *block = real().malloc(size ? size : 1);
	if (!block)
		throw std::bad_alloc();
	return block;
}

} // namespace

void *operator new(std::size_t size)
{
	return new_block(size);
}

void *operator new[](std::size_t size)
{
	return new_block(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
	if (should_fail(size, From::kOperatorNew))
		return nullptr;
	return real().malloc(size ? size : 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
	if (should_fail(size, From::kOperatorNew))
		return nullptr;
	return real().malloc(size ? size : 1);
}

void operator delete(void *block) noexcept
{
	free(block);
}

void operator delete[](void *block) noexcept
{
	free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
	free(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
	free(block);
}

void operator delete(void *block, const std::nothrow_t &) noexcept
{
	free(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept
{
	free(block);
}
