/* SPDX-License-Identifier: MIT */
#pragma once

// An owned file descriptor, for the library's sockets as for the benchmarks'
// and the stand-ins': whatever path a function leaves by, what it opened is
// closed, and what it hands on is released on the last line.

#include <unistd.h>

#include <utility>

namespace mirvo {

// Owns one file descriptor; release() hands it on, reset() closes it.
class UniqueFd {
public:
	UniqueFd() noexcept = default;
	explicit UniqueFd(int fd) noexcept : fd_(fd) {}
	UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
	UniqueFd &operator=(UniqueFd &&other) noexcept
	{
		reset(other.release());
		return *this;
	}
	UniqueFd(const UniqueFd &) = delete;
	UniqueFd &operator=(const UniqueFd &) = delete;
	~UniqueFd() { reset(); }

	int get() const noexcept { return fd_; }
	bool valid() const noexcept { return fd_ >= 0; }
	int release() noexcept { return std::exchange(fd_, -1); }

	// Closes the descriptor held so far. @return close()'s result, 0 if none was held.
	int reset(int fd = -1) noexcept
	{
		int old = std::exchange(fd_, fd);
		return old >= 0 ? ::close(old) : 0;
	}

private:
	int fd_ = -1;
};

} // namespace mirvo
