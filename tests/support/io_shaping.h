/* SPDX-License-Identifier: MIT */
#pragma once

// Shapes and counts the socket calls made on one watched descriptor: the
// test program defines send(), recv() and recvmsg(), forwards them to the C
// library and, for the watched descriptor only, counts them and can cap the
// bytes each call moves (the kernel is free to move fewer than asked); a
// capped recvmsg() also takes at most 40 pieces of its list.

#include <chrono>
#include <cstddef>

namespace mirvo::test {

struct IoCounts {
	unsigned sends = 0;
	unsigned recvs = 0;
	unsigned recvmsgs = 0;

	unsigned total() const { return sends + recvs + recvmsgs; }
};

// Watches `fd` from now on, with the counts cleared; -1 watches nothing.
// `max_chunk` 0 leaves the transfers whole. Each receive on it first sleeps
// `receive_delay`, for a receiver slower than its sender.
void watch_fd(int fd, std::size_t max_chunk = 0,
              std::chrono::microseconds receive_delay = std::chrono::microseconds(0));
IoCounts watched_counts();

} // namespace mirvo::test
