// SPDX-License-Identifier: MIT
#include "bench/call_counter.h"

#include "sim/interpose/real_functions.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

namespace mirvo::bench {
namespace {

// Counts socket calls and readiness waits by defining the C library's functions under their own
// names. Each definition adds one to this shared counter, then passes its arguments and the result
// through unchanged by way of real_functions(). A reading covers all threads since the last
// reset_system_calls().
std::atomic<unsigned long> g_calls{0};

} // namespace

void reset_system_calls()
{
	g_calls = 0;
}

unsigned long system_calls()
{
	return g_calls.load();
}

} // namespace mirvo::bench

using namespace mirvo::bench;
using mirvo::sim::real_functions;

// C linkage keeps the names unmangled and default visibility exports them, so that calls from
// shared libraries can resolve to these definitions too.
#define MIRVO_BENCH_EXPORT extern "C" __attribute__((visibility("default")))

MIRVO_BENCH_EXPORT ssize_t send(int fd, const void *buffer, size_t length, int flags)
{
	// Counted before forwarding, so a failed call counts as well. Relaxed order is enough, since
	// the counter guards no other data.
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real_functions().send(fd, buffer, length, flags);
}

MIRVO_BENCH_EXPORT ssize_t recv(int fd, void *buffer, size_t length, int flags)
{
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real_functions().recv(fd, buffer, length, flags);
}

MIRVO_BENCH_EXPORT ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real_functions().sendmsg(fd, message, flags);
}

MIRVO_BENCH_EXPORT ssize_t recvmsg(int fd, struct msghdr *message, int flags)
{
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real_functions().recvmsg(fd, message, flags);
}

MIRVO_BENCH_EXPORT int poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real_functions().poll(fds, count, timeout_ms);
}

MIRVO_BENCH_EXPORT int setsockopt(int fd, int level, int name, const void *value,
                                  socklen_t length)
{
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real_functions().setsockopt(fd, level, name, value, length);
}

MIRVO_BENCH_EXPORT int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
                             const sigset_t *mask)
{
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real_functions().ppoll(fds, count, timeout, mask);
}
