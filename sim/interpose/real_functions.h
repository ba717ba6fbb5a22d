// SPDX-License-Identifier: MIT
#pragma once

// The C library's functions behind the interposers (the next definitions
// after the interposers' own), looked up once for all of them: the
// stand-ins' (daemon socket, camera driver, system log) and the test
// programs' own (socket-call shaping and counting, allocation failures,
// the reported cache size, the fuzzers' daemon pipe). A program links
// real_functions.cpp once, through any of the stand-ins' object libraries or
// by naming it.
//
// The lookup runs in a constructor, before the program's code: dlsym() takes
// the dynamic loader's lock, which another thread may hold while it waits
// for the caller (a library's constructor, run under that lock by dlopen(),
// waiting for a thread of its own that calls connect()). Once looked up, an
// interposer reaches the C library without taking any lock or allocating.
// A call that comes before the constructor (from another library's
// constructor, on the thread that loads the program) does the lookup then.

#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

namespace mirvo::sim {

struct RealFunctions {
	int (*connect)(int, const sockaddr *, socklen_t);
	int (*open)(const char *, int, ...);
	int (*open64)(const char *, int, ...);
	int (*openat)(int, const char *, int, ...);
	int (*openat64)(int, const char *, int, ...);
	int (*open_2)(const char *, int);
	int (*open64_2)(const char *, int);
	int (*openat_2)(int, const char *, int);
	int (*openat64_2)(int, const char *, int);
	int (*ioctl)(int, unsigned long, ...);
	int (*ioctl_time64)(int, unsigned long, ...);  // 32-bit systems only
	void *(*mmap)(void *, std::size_t, int, int, int, off_t);
	void *(*mmap64)(void *, std::size_t, int, int, int, off64_t);
	int (*munmap)(void *, std::size_t);
	int (*close)(int);
	void (*openlog)(const char *, int, int);
	void (*closelog)();
	void (*vsyslog)(int, const char *, va_list);
	void (*vsyslog_chk)(int, int, const char *, va_list);

	ssize_t (*send)(int, const void *, std::size_t, int);
	ssize_t (*recv)(int, void *, std::size_t, int);
	ssize_t (*sendmsg)(int, const msghdr *, int);
	ssize_t (*recvmsg)(int, msghdr *, int);
	int (*setsockopt)(int, int, int, const void *, socklen_t);
	int (*poll)(pollfd *, nfds_t, int);
	int (*ppoll)(pollfd *, nfds_t, const timespec *, const sigset_t *);

	void *(*malloc)(std::size_t);
	void *(*calloc)(std::size_t, std::size_t);
	void *(*realloc)(void *, std::size_t);
	int (*posix_memalign)(void **, std::size_t, std::size_t);
	void *(*aligned_alloc)(std::size_t, std::size_t);
	void *(*memalign)(std::size_t, std::size_t);

	long (*sysconf)(int);
};

// For the functions that the dynamic loader may call while a sanitizer's
// runtime sets itself up, before the runtime's shadow memory exists (an
// interposed malloc(), and the lookup behind it): the memory they touch is
// left unchecked, as a check would read that shadow memory.
#define MIRVO_SIM_EARLY_CALL __attribute__((no_sanitize_address))

// The table; a function the C library lacks is nullptr. Every name looked up
// must be there: a failed lookup allocates its message, which an
// interposed malloc() would come back here for.
const RealFunctions &real_functions();

} // namespace mirvo::sim
