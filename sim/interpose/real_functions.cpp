// SPDX-License-Identifier: MIT
#include "sim/interpose/real_functions.h"

#include <dlfcn.h>

// The stand-ins' object libraries each carry this file, and a test program
// may link several of them: the definitions are weak, so that it keeps one.
#define MIRVO_SIM_SHARED __attribute__((weak, visibility("hidden")))
#define MIRVO_SIM_SHARED_CALL MIRVO_SIM_SHARED MIRVO_SIM_EARLY_CALL

namespace mirvo::sim {

void resolve_real_functions();

MIRVO_SIM_SHARED RealFunctions g_real_functions;
// Read and written with the compiler's atomic built-ins, which need no call
// that a sanitizer would check.
MIRVO_SIM_SHARED bool g_real_functions_ready = false;

namespace {

template <typename Fn>
MIRVO_SIM_EARLY_CALL void look_up(Fn *slot, const char *name)
{
	*slot = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

MIRVO_SIM_SHARED_CALL void resolve_real_functions()
{
	if (__atomic_load_n(&g_real_functions_ready, __ATOMIC_ACQUIRE))
		return;
	RealFunctions &f = g_real_functions;
	look_up(&f.connect, "connect");
	look_up(&f.open, "open");
	look_up(&f.open64, "open64");
	look_up(&f.openat, "openat");
	look_up(&f.openat64, "openat64");
	look_up(&f.open_2, "__open_2");
	look_up(&f.open64_2, "__open64_2");
	look_up(&f.openat_2, "__openat_2");
	look_up(&f.openat64_2, "__openat64_2");
	look_up(&f.ioctl, "ioctl");
#if __TIMESIZE == 32
	// Only where time was 32 bits: a failed lookup would allocate its
	// message, before a sanitizer runtime may be ready for it.
	look_up(&f.ioctl_time64, "__ioctl_time64");
#endif
	look_up(&f.mmap, "mmap");
	look_up(&f.mmap64, "mmap64");
	look_up(&f.munmap, "munmap");
	look_up(&f.close, "close");
	look_up(&f.openlog, "openlog");
	look_up(&f.closelog, "closelog");
	look_up(&f.vsyslog, "vsyslog");
	look_up(&f.vsyslog_chk, "__vsyslog_chk");
	look_up(&f.send, "send");
	look_up(&f.recv, "recv");
	look_up(&f.sendmsg, "sendmsg");
	look_up(&f.recvmsg, "recvmsg");
	look_up(&f.setsockopt, "setsockopt");
	look_up(&f.poll, "poll");
	look_up(&f.ppoll, "ppoll");
	// An interposed malloc() may need these before any constructor has
	// run: a lookup that finds its name allocates nothing.
	look_up(&f.malloc, "malloc");
	look_up(&f.calloc, "calloc");
	look_up(&f.realloc, "realloc");
	look_up(&f.posix_memalign, "posix_memalign");
	look_up(&f.aligned_alloc, "aligned_alloc");
	look_up(&f.memalign, "memalign");
	look_up(&f.sysconf, "sysconf");
	__atomic_store_n(&g_real_functions_ready, true, __ATOMIC_RELEASE);
}

MIRVO_SIM_SHARED_CALL const RealFunctions &real_functions()
{
	if (!__atomic_load_n(&g_real_functions_ready, __ATOMIC_ACQUIRE))
		resolve_real_functions();
	return g_real_functions;
}

namespace {

// First among the constructors of the file's object; the preload library is
// also marked to be initialised before any other object of the program.
__attribute__((constructor(101))) void resolve_at_load()
{
	resolve_real_functions();
}

} // namespace

} // namespace mirvo::sim
