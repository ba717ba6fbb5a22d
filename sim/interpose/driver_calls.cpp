// SPDX-License-Identifier: MIT
// The camera driver stand-in's interposers: open(), ioctl(), mmap(),
// munmap() and close(), with their 64-bit and fortified variants, defined in
// the process so that its calls on the device nodes reach the stand-in
// (sim/driver/node_calls.h); every other call passes through to the C
// library. None of them throws or allocates, and one that concerns no camera
// node takes no lock.
//
// The definitions replace the C library's, so they must keep the C
// library's own declarations: no fortified inline wrappers, and mmap() must
// stay mmap() on 32-bit systems (the C library allows 64-bit time only with
// 64-bit offsets).
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "peers/driver_abi.h"
#include "sim/driver/node_calls.h"
#include "sim/interpose/real_functions.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>

using namespace mirvo::sim;

#define MIRVO_SIM_EXPORT extern "C" __attribute__((visibility("default")))

// Declared by the C library only in fortified builds.
extern "C" int __open_2(const char *path, int flags);
extern "C" int __open64_2(const char *path, int flags);
extern "C" int __openat_2(int dirfd, const char *path, int flags);
extern "C" int __openat64_2(int dirfd, const char *path, int flags);

namespace {

const RealFunctions &real()
{
	return real_functions();
}

int fail(int error)
{
	errno = error;
	return -1;
}

template <typename Fn, typename... Args>
int pass_on(Fn fn, Args... args)
{
	return fn ? fn(args...) : fail(ENOSYS);
}

// A camera node's path opens on the stand-in; any other goes to `next`.
template <typename Fn, typename... Args>
int open_or_next(const char *path, int flags, Fn next, Args... args)
{
	int fd = -1;
	return node_open(path, flags, &fd) ? fd : pass_on(next, args...);
}

} // namespace

// The mode, which is read only when the flags say that one was passed.
#define MIRVO_SIM_MODE_ARGUMENT(flags, mode)                                   \
	mode_t mode = 0;                                                       \
	if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) {       \
		va_list args;                                                  \
		va_start(args, flags);                                         \
		mode = static_cast<mode_t>(va_arg(args, int));                 \
		va_end(args);                                                  \
	}

MIRVO_SIM_EXPORT int open(const char *path, int flags, ...)
{
	MIRVO_SIM_MODE_ARGUMENT(flags, mode)
	return open_or_next(path, flags, real().open, path, flags, mode);
}

MIRVO_SIM_EXPORT int open64(const char *path, int flags, ...)
{
	MIRVO_SIM_MODE_ARGUMENT(flags, mode)
	return open_or_next(path, flags, real().open64, path, flags, mode);
}

// Only absolute paths can name a camera node, whatever the folder.
MIRVO_SIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
	MIRVO_SIM_MODE_ARGUMENT(flags, mode)
	return open_or_next(path, flags, real().openat, dirfd, path, flags, mode);
}

MIRVO_SIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
	MIRVO_SIM_MODE_ARGUMENT(flags, mode)
	return open_or_next(path, flags, real().openat64, dirfd, path, flags, mode);
}

MIRVO_SIM_EXPORT int __open_2(const char *path, int flags)
{
	return open_or_next(path, flags, real().open_2, path, flags);
}

MIRVO_SIM_EXPORT int __open64_2(const char *path, int flags)
{
	return open_or_next(path, flags, real().open64_2, path, flags);
}

MIRVO_SIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
	return open_or_next(path, flags, real().openat_2, dirfd, path, flags);
}

MIRVO_SIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
	return open_or_next(path, flags, real().openat64_2, dirfd, path, flags);
}

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

int ioctl_or_next(IoctlFn next, int fd, unsigned long code, uintptr_t argument)
{
	int result = -1;
	if (node_ioctl(fd, code, argument, &result))
		return result;
	return pass_on(next, fd, code, reinterpret_cast<void *>(argument));
}

template <typename Offset, typename Fn>
void *mmap_or_next(Fn next, void *address, std::size_t length, int prot, int flags, int fd,
                   Offset offset)
{
	void *mapped = MAP_FAILED;
	if (node_mmap(address, length, prot, flags, fd, offset, &mapped))
		return mapped;
	if (!next) {
		errno = ENOSYS;
		return MAP_FAILED;
	}
	return next(address, length, prot, flags, fd, offset);
}

} // namespace

// The destroy command passes no argument, so none is read for it.
#define MIRVO_SIM_IOCTL_ARGUMENT(code, argument)                              \
	uintptr_t argument = 0;                                                \
	if ((code) != mirvo::driver::kDestroyStream) {                         \
		va_list args;                                                  \
		va_start(args, code);                                          \
		argument = reinterpret_cast<uintptr_t>(va_arg(args, void *));  \
		va_end(args);                                                  \
	}

MIRVO_SIM_EXPORT int ioctl(int fd, unsigned long code, ...) noexcept
{
	MIRVO_SIM_IOCTL_ARGUMENT(code, argument)
	return ioctl_or_next(real().ioctl, fd, code, argument);
}

// What ioctl() is on 32-bit systems for programs built with 64-bit time.
extern "C" int __ioctl_time64(int fd, unsigned long code, ...) noexcept;

MIRVO_SIM_EXPORT int __ioctl_time64(int fd, unsigned long code, ...) noexcept
{
	MIRVO_SIM_IOCTL_ARGUMENT(code, argument)
	return ioctl_or_next(real().ioctl_time64, fd, code, argument);
}

MIRVO_SIM_EXPORT void *mmap(void *address, std::size_t length, int prot, int flags, int fd,
                            off_t offset) noexcept
{
	return mmap_or_next(real().mmap, address, length, prot, flags, fd, offset);
}

MIRVO_SIM_EXPORT void *mmap64(void *address, std::size_t length, int prot, int flags, int fd,
                              off64_t offset) noexcept
{
	return mmap_or_next(real().mmap64, address, length, prot, flags, fd, offset);
}

MIRVO_SIM_EXPORT int munmap(void *address, std::size_t length) noexcept
{
	bool report_failure = false;
	node_unmap(address, length, &report_failure);
	int result = pass_on(real().munmap, address, length);
	// A failure on purpose still unmaps, so that the test process keeps no
	// stray mapping.
	if (result == 0 && report_failure)
		return fail(EINVAL);
	return result;
}

MIRVO_SIM_EXPORT int close(int fd)
{
	bool report_failure = false;
	node_close(fd, &report_failure);
	int result = pass_on(real().close, fd);
	if (result == 0 && report_failure)
		return fail(EIO);
	return result;
}
