// SPDX-License-Identifier: MIT
#include "sim/interpose/real_functions.h"

#include <dlfcn.h>

#include <atomic>

// The stand-ins' object libraries each carry this file, and a test program
// may link several of them: the definitions are weak, so that it keeps one.
#define MIRVO_SIM_SHARED __attribute__((weak, visibility("hidden")))

namespace mirvo::sim {

void resolve_real_functions();

MIRVO_SIM_SHARED RealFunctions g_real_functions;
MIRVO_SIM_SHARED std::atomic<bool> g_real_functions_ready{false};

namespace {

template <typename Fn>
void look_up(Fn *slot, const char *name)
{
	*slot = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

MIRVO_SIM_SHARED void resolve_real_functions()
{
	if (g_real_functions_ready.load(std::memory_order_acquire))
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
	g_real_functions_ready.store(true, std::memory_order_release);
}

MIRVO_SIM_SHARED const RealFunctions &real_functions()
{
	if (!g_real_functions_ready.load(std::memory_order_acquire))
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
