// SPDX-License-Identifier: MIT
#include "bench/call_counter.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

namespace mirvo::bench {
namespace {

std::atomic<unsigned long> g_calls{0};

// The C library's function behind a counter, looked up on its first call.
// The interposers' shared table (sim/interpose/real_functions.h) holds the
// calls the stand-ins redirect, not these socket calls and waits, and a
// counter needs none of its care: nothing here runs before main().
template <typename Fn>
Fn next(const char *name)
{
	return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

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

#define MIRVO_BENCH_EXPORT extern "C" __attribute__((visibility("default")))

MIRVO_BENCH_EXPORT ssize_t send(int fd, const void *buffer, size_t length, int flags)
{
	static auto real = next<ssize_t (*)(int, const void *, size_t, int)>("send");
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real(fd, buffer, length, flags);
}

MIRVO_BENCH_EXPORT ssize_t recv(int fd, void *buffer, size_t length, int flags)
{
	static auto real = next<ssize_t (*)(int, void *, size_t, int)>("recv");
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real(fd, buffer, length, flags);
}

MIRVO_BENCH_EXPORT ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
	static auto real = next<ssize_t (*)(int, const struct msghdr *, int)>("sendmsg");
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real(fd, message, flags);
}

MIRVO_BENCH_EXPORT ssize_t recvmsg(int fd, struct msghdr *message, int flags)
{
	static auto real = next<ssize_t (*)(int, struct msghdr *, int)>("recvmsg");
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real(fd, message, flags);
}

MIRVO_BENCH_EXPORT int poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
	static auto real = next<int (*)(struct pollfd *, nfds_t, int)>("poll");
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real(fds, count, timeout_ms);
}

MIRVO_BENCH_EXPORT int setsockopt(int fd, int level, int name, const void *value,
                                  socklen_t length)
{
	static auto real = next<int (*)(int, int, int, const void *, socklen_t)>("setsockopt");
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real(fd, level, name, value, length);
}

MIRVO_BENCH_EXPORT int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout,
                             const sigset_t *mask)
{
	static auto real =
	    next<int (*)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *)>("ppoll");
	g_calls.fetch_add(1, std::memory_order_relaxed);
	return real(fds, count, timeout, mask);
}
