// SPDX-License-Identifier: MIT
#pragma once

// The C library's functions behind the interposers (the next definitions
// after the interposers' own), looked up once for all of them.
//
// The lookup runs in a constructor, before the program's code: dlsym() takes
// the dynamic loader's lock, which another thread may hold while it waits
// for the caller (a library's constructor, run under that lock by dlopen(),
// waiting for a thread of its own that calls connect()). Once looked up, an
// interposer reaches the C library without taking any lock or allocating.
// A call that comes before the constructor (from another library's
// constructor, on the thread that loads the program) does the lookup then.

#include <stdarg.h>
#include <sys/socket.h>
#include <sys/types.h>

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
};

// The table; a function the C library lacks is nullptr.
const RealFunctions &real_functions();

} // namespace mirvo::sim
