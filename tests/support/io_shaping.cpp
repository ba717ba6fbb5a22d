// SPDX-License-Identifier: MIT
#include "tests/support/io_shaping.h"

#include "sim/interpose/real_functions.h"

#include <time.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>

namespace mirvo::test {
namespace {

// Holds the one watched descriptor with its cap, delay and counters, which watch_fd() sets and the
// send(), recv() and recvmsg() defined below consult on each call. They are atomics because the
// calls may come from other threads than the test's. Calls on other descriptors go through
// unchanged.
std::atomic<int> g_fd{-1};
std::atomic<std::size_t> g_max_chunk{0};
std::atomic<long> g_receive_delay_us{0};
std::atomic<unsigned> g_sends{0}, g_recvs{0}, g_recvmsgs{0};

std::size_t shaped(int fd, std::size_t length)
{
	std::size_t cap = g_max_chunk.load();
	if (fd != g_fd.load() || cap == 0)
		return length;
	return std::min(length, cap);
}

// A receiver slower than its sender: each receive on the watched
// descriptor first sleeps this long.
void slow_down(int fd)
{
	long delay = g_receive_delay_us.load();
	if (delay > 0 && fd == g_fd.load()) {
		timespec pause{delay / 1000000, (delay % 1000000) * 1000};
		// When a signal interrupts the sleep, nanosleep stores the time left in `pause`, so the
		// loop sleeps only the remainder.
		while (nanosleep(&pause, &pause) != 0) {
		}
	}
}

} // namespace

void watch_fd(int fd, std::size_t max_chunk, std::chrono::microseconds receive_delay)
{
	// Watching stops before the counters and limits change and resumes last, so a new watch starts
	// with its own settings in place.
	g_fd = -1;
	g_sends = g_recvs = g_recvmsgs = 0;
	g_max_chunk = max_chunk;
	g_receive_delay_us = static_cast<long>(receive_delay.count());
	g_fd = fd;
}

IoCounts watched_counts()
{
	return {g_sends.load(), g_recvs.load(), g_recvmsgs.load()};
}

} // namespace mirvo::test

using namespace mirvo::test;
using mirvo::sim::real_functions;

#define MIRVO_TEST_EXPORT extern "C" __attribute__((visibility("default")))

// Counted before the call is made, so failed calls and those of length 0 count too.
MIRVO_TEST_EXPORT ssize_t send(int fd, const void *buffer, size_t length, int flags)
{
	if (fd == g_fd.load())
		++g_sends;
	return real_functions().send(fd, buffer, shaped(fd, length), flags);
}

MIRVO_TEST_EXPORT ssize_t recv(int fd, void *buffer, size_t length, int flags)
{
	if (fd == g_fd.load())
		++g_recvs;
	slow_down(fd);
	return real_functions().recv(fd, buffer, shaped(fd, length), flags);
}

MIRVO_TEST_EXPORT ssize_t recvmsg(int fd, struct msghdr *message, int flags)
{
	auto real = real_functions().recvmsg;
	if (fd == g_fd.load())
		++g_recvmsgs;
	slow_down(fd);
	std::size_t cap = g_max_chunk.load();
	if (fd != g_fd.load() || cap == 0)
		return real(fd, message, flags);
	// Cap the transfer by trimming the scatter list to `cap` bytes, and to
	// fewer pieces than the library hands over at once.
	msghdr trimmed = *message;
	std::size_t room = cap;
	std::size_t count = 0;
	constexpr std::size_t kMaxPieces = 40;
	iovec local[kMaxPieces];
	// With a cap of 7 and pieces of 4, 4 and 4 bytes, the copy gets 4 and 3, then stops as no room
	// is left. The caller's own list stays as it was.
	for (std::size_t i = 0; i < message->msg_iovlen && room > 0 && count < kMaxPieces; ++i) {
		local[count] = message->msg_iov[i];
		local[count].iov_len = std::min(local[count].iov_len, room);
		room -= local[count].iov_len;
		++count;
	}
	trimmed.msg_iov = local;
	trimmed.msg_iovlen = count;
	ssize_t n = real(fd, &trimmed, flags);
	// The kernel set the flags in the copy, but the caller looks for them, such as MSG_TRUNC, in
	// its own header.
	message->msg_flags = trimmed.msg_flags;
	return n;
}
