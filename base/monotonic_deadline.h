/* SPDX-License-Identifier: MIT */
#pragma once

// Time on the monotonic clock, which no change of the wall clock moves, and
// a moment on it that a wait must not pass: the one clock of every bounded
// wait, in the library as in the platform stand-ins. Header-only, so that
// the stand-ins use it without linking the library's internals.

#include <time.h>

#include <climits>
#include <cstdint>

namespace mirvo {

inline int64_t monotonic_ns() noexcept
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline int64_t monotonic_ms() noexcept
{
	return monotonic_ns() / 1000000;
}

// A moment on the monotonic clock, or never.
class MonotonicDeadline {
public:
	static constexpr int64_t kNsPerMs = 1000000;

	constexpr MonotonicDeadline() noexcept = default;
	static constexpr MonotonicDeadline never() noexcept { return MonotonicDeadline(); }
	// `timeout_ms` from now; a negative time-out is never.
	static MonotonicDeadline after_ms(int64_t timeout_ms) noexcept
	{
		return timeout_ms < 0 ? never() : MonotonicDeadline(monotonic_ns() + timeout_ms * kNsPerMs);
	}

	constexpr bool unlimited() const noexcept { return at_ns_ < 0; }
	bool passed() const noexcept { return !unlimited() && monotonic_ns() >= at_ns_; }
	// Nanoseconds left, 0 once passed; -1 without a limit.
	int64_t remaining_ns() const noexcept
	{
		if (unlimited())
			return -1;
		const int64_t left = at_ns_ - monotonic_ns();
		return left > 0 ? left : 0;
	}
	// Milliseconds left, rounded up so that a wait of that long does not end
	// before the deadline; 0 once it has passed, -1 without a limit.
	int remaining_ms() const noexcept
	{
		const int64_t left = remaining_ns();
		if (left <= 0)
			return static_cast<int>(left);
		const int64_t ms = (left + kNsPerMs - 1) / kNsPerMs;
		return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
	}
	// What is left, exactly, in `left`; false without a limit.
	bool remaining(timespec *left) const noexcept
	{
		const int64_t ns = remaining_ns();
		if (ns < 0)
			return false;
		left->tv_sec = static_cast<time_t>(ns / 1000000000);
		left->tv_nsec = static_cast<long>(ns % 1000000000);
		return true;
	}

private:
	explicit constexpr MonotonicDeadline(int64_t at_ns) noexcept : at_ns_(at_ns) {}
	int64_t at_ns_ = -1;
};

} // namespace mirvo
