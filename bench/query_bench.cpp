// mirvo-query-bench [--calls N] [--help]: what one platform query costs, against the
// platform service stand-ins on the system bus that DBUS_SYSTEM_BUS_ADDRESS
// names (scripts/bench.sh starts a private one): wall time per call of each
// query, and the heap left in use after N queries made without ever
// iterating GLib's default main context, as an application without a GLib
// main loop makes them.
#include "mirvo.h"
#include "platform_services.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace mirvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t heap_in_use()
{
	return mallinfo2().uordblks;
}

// Runs `query` `calls` times; prints microseconds per call and the heap in
// use per call that stays behind.
bool measure(const char *name, int calls, const std::function<bool()> &query)
{
	if (!query()) {
		std::fprintf(stderr, "%s: the query fails\n", name);
		return false;
	}
	const std::size_t heap_before = heap_in_use();
	const auto start = Clock::now();
	for (int i = 0; i < calls; ++i)
		if (!query()) {
			std::fprintf(stderr, "%s: call %d fails\n", name, i);
			return false;
		}
	const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start);
	const std::size_t heap_after = heap_in_use();
	std::printf("%-24s calls %6d  %8.1f us/call  heap in use %+9ld bytes (%+.1f per call)\n",
	            name, calls, elapsed.count() / calls,
	            static_cast<long>(heap_after) - static_cast<long>(heap_before),
	            (static_cast<double>(heap_after) - static_cast<double>(heap_before)) / calls);
	return true;
}

int run(int calls)
{
	const char *address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
	if (!address || !*address) {
		std::fprintf(stderr, "DBUS_SYSTEM_BUS_ADDRESS must name the bus to use\n");
		return 2;
	}
	sim::PlatformServices services;
	std::string error;
	if (!services.start(address, &error)) {
		std::fprintf(stderr, "cannot start the services: %s\n", error.c_str());
		return 1;
	}
	sim::CacheScript cache;
	cache.streams = {"image/jpeg resolution=1920x1080", "video/x-h264 resolution=640x480"};
	sim::ControlScript image;
	image.framerates = {{0, 30000}};
	if (!services.set_cache(cache) || !services.set_image_control(image))
		return 1;

	// The services keep a record of every call: it is dropped at each call,
	// so that only what the library keeps shows in the heap figures.
	bool ok = measure("dbus_get_max_framerate", calls, [&] {
		const bool answered = dbus_get_max_framerate(1) == 30000;
		services.take_calls();
		return answered;
	});
	ok = ok && measure("mirvo_stream_info_get", calls, [&] {
		mirvo_stream_info **list = mirvo_stream_info_get();
		mirvo_stream_info_free(list);
		services.take_calls();
		return list != nullptr;
	});
	services.stop();
	return ok ? 0 : 1;
}

} // namespace
} // namespace mirvo::bench

namespace {

constexpr char kHelp[] =
	"Usage: %s [OPTION]...\n"
	"Measures what one platform query costs against the platform service\n"
	"stand-ins, which it serves on the system bus that DBUS_SYSTEM_BUS_ADDRESS\n"
	"names (scripts/bench.sh starts a private one): wall time per call of\n"
	"dbus_get_max_framerate and of mirvo_stream_info_get, and the heap left in\n"
	"use after the calls, made without ever iterating GLib's default main\n"
	"context. The figures are this machine's and are printed only.\n"
	"\n"
	"Options:\n"
	"  --calls N     queries of each kind, from 1; default 2000\n"
	"  -h, --help    print this help and exit\n"
	"\n"
	"Exit status:\n"
	"  0  every query was answered\n"
	"  1  the services did not start or a query failed\n"
	"  2  the command line was not understood, or no bus is named\n"
	"\n"
	"Environment:\n"
	"  DBUS_SYSTEM_BUS_ADDRESS  the bus to serve and query on; required\n";

int refuse(const char *program, const std::string &what)
{
	std::fprintf(stderr, "%s: %s; run '%s --help' for usage\n", program, what.c_str(), program);
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	int calls = 2000;
	for (int i = 1; i < argc; ++i) {
		if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
			std::printf(kHelp, argv[0]);
			return 0;
		}
		if (std::strcmp(argv[i], "--calls") != 0)
			return refuse(argv[0], std::string("unknown option '") + argv[i] + "'");
		char *end = nullptr;
		long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
		if (i + 1 >= argc || end == argv[i + 1] || *end || value < 1 || value > 100000000)
			return refuse(argv[0], "--calls needs a number of calls from 1");
		calls = static_cast<int>(value);
		++i;
	}
	return mirvo::bench::run(calls);
}
