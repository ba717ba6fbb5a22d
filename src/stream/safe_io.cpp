// SPDX-License-Identifier: MIT
#include "src/stream/safe_io.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace mirvo::stream {
namespace {

// `step(position, remaining)` issues one call and returns what it returned.
// A length of 0 still makes one call, so a bad descriptor is reported even then.
template <typename Step>
int transfer_exact(std::size_t length, Step step) noexcept
{
	std::size_t total = 0;
	for (;;) {
		ssize_t n = step(total, length - total);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return -errno;
		}
		total += static_cast<std::size_t>(n);
		if (total >= length || n == 0)
			return static_cast<int>(total);
	}
}

} // namespace

int safe_recv(int fd, void *buffer, std::size_t length, int flags) noexcept
{
	auto *bytes = static_cast<char *>(buffer);
	return transfer_exact(length, [&](std::size_t at, std::size_t left) {
		return ::recv(fd, bytes + at, left, flags);
	});
}

int safe_read(int fd, void *buffer, std::size_t length) noexcept
{
	auto *bytes = static_cast<char *>(buffer);
	return transfer_exact(length, [&](std::size_t at, std::size_t left) {
		return ::read(fd, bytes + at, left);
	});
}

int safe_send(int fd, const void *buffer, std::size_t length, int flags) noexcept
{
	const auto *bytes = static_cast<const char *>(buffer);
	return transfer_exact(length, [&](std::size_t at, std::size_t left) {
		return ::send(fd, bytes + at, left, flags);
	});
}

} // namespace mirvo::stream
