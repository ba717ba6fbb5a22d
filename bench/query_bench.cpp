// SPDX-License-Identifier: MIT
// mirvo-query-bench [--calls N] [--rounds N] [--heap-calls N] [--help]: what
// the platform queries and a native open cost, against hand-written clients,
// on the platform service stand-ins on the system bus that
// DBUS_SYSTEM_BUS_ADDRESS names (scripts/bench.sh starts a private one) and
// on the camera driver stand-in.
//
// Beside each library call: `contract`, what the one-shot queries promise
// written by hand (a fresh private connection, one proxy with the library's
// flags, the call, the close: the floor of those queries); `raw`, the same
// D-Bus call with g_dbus_connection_call_sync() on a connection kept for the
// whole run (the least a client can do), and `proxy`, a proxy made per call
// on that kept connection, as the library makes its proxies. The calls of a
// platform handle (`handle`) are set against `raw`. A native open + close is
// set against the driver's commands and mappings done by hand, with the
// framerate read raw on the kept connection. In each round every client of
// an operation makes its calls in turn, the first one changing from round to
// round; each ratio is the median of the rounds' ratios, a rate as in the
// frame benchmark (1.5 times the time is 0.67). Then how long a handle's call
// takes with the service stalled, for each time-out, and whether the next
// call after the stall is answered. Last, the heap in use that stays behind
// after many queries made without ever iterating GLib's default main
// context, as an application without a GLib main loop makes them, with the
// descriptors and threads of the process.
#include "base/proc_entries.h"
#include "bench/driver_session.h"
#include "bench/statistics.h"
#include "mirvo.h"
#include "peers/bus_services.h"
#include "sim/dbus/platform_services.h"
#include "sim/driver/camera_driver.h"
#include "src/query/dbus_proxy.h"

#include <gio/gio.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace mirvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kNativeSide = 16;
constexpr int32_t kFramerate = 30000;
// The image control object of channel 1, made once so that the raw client
// does not pay for it per call.
std::string image_control_path(uint32_t channel)
{
	char path[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE];
	return mirvo_bus_image_control_path(path, channel);
}
const std::string kChannelImageControlPath = image_control_path(1);

// The flags the library makes its proxies with.
using query::kProxyFlags;

std::size_t heap_in_use()
{
	return mallinfo2().uordblks;
}

// The hand-written clients' connection, made once.
GDBusConnection *connect_kept(const char *address)
{
	GError *error = nullptr;
	GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
		address,
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
		                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, &error);
	if (!connection) {
		std::fprintf(stderr, "cannot connect to the bus: %s\n", error->message);
		g_error_free(error);
		return nullptr;
	}
	g_dbus_connection_set_exit_on_close(connection, FALSE);
	return connection;
}

// What a proxy's release queues on the thread's default main context is run
// at once, as the main loop of a client that uses proxies would.
void run_default_context()
{
	while (g_main_context_iteration(nullptr, FALSE)) {
	}
}

bool list_of(GVariant *reply)
{
	if (!reply)
		return false;
	gchar **streams = nullptr;
	g_variant_get(reply, "(^as)", &streams);
	const bool listed = streams && streams[0];
	g_strfreev(streams);
	g_variant_unref(reply);
	return listed;
}

int32_t framerate_of(GVariant *reply)
{
	if (!reply)
		return 0;
	GVariant *value = nullptr;
	g_variant_get(reply, "(v)", &value);
	int32_t framerate = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : 0;
	g_variant_unref(value);
	g_variant_unref(reply);
	return framerate;
}

GVariant *raw_streams(GDBusConnection *connection)
{
	return g_dbus_connection_call_sync(connection, bus::kCacheName, bus::kCachePath,
	                                   bus::kCacheInterface, bus::kCacheGetStreams, nullptr,
	                                   G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1,
	                                   nullptr, nullptr);
}

GVariant *framerate_arguments()
{
	return g_variant_new("(ss)", bus::kImageControlInterface, bus::kImageControlProperty);
}

int32_t raw_framerate(GDBusConnection *connection)
{
	return framerate_of(g_dbus_connection_call_sync(
		connection, bus::kImageControlName, kChannelImageControlPath.c_str(),
		bus::kPropertiesInterface, bus::kPropertiesGet, framerate_arguments(), G_VARIANT_TYPE("(v)"),
		G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
}

// `member` called through a proxy made for the call on the kept connection.
GVariant *proxy_call(GDBusConnection *connection, const char *name, const char *path,
                     const char *interface, const char *member, GVariant *arguments)
{
	GDBusProxy *proxy = g_dbus_proxy_new_sync(connection, kProxyFlags, nullptr, name, path, interface,
	                                          nullptr, nullptr);
	if (!proxy) {
		if (arguments)
			g_variant_unref(g_variant_ref_sink(arguments));
		return nullptr;
	}
	GVariant *reply = g_dbus_proxy_call_sync(proxy, member, arguments, G_DBUS_CALL_FLAGS_NONE,
	                                         -1, nullptr, nullptr);
	g_object_unref(proxy);
	run_default_context();
	return reply;
}

// The one-shot queries' contract by hand: a fresh private connection, one
// proxy with the library's flags, the call, the close.
GVariant *contract_call(const char *address, const char *name, const char *path,
                        const char *interface, const char *member, GVariant *arguments)
{
	GDBusConnection *connection = connect_kept(address);
	if (!connection) {
		if (arguments)
			g_variant_unref(g_variant_ref_sink(arguments));
		return nullptr;
	}
	GVariant *reply = proxy_call(connection, name, path, interface, member, arguments);
	g_dbus_connection_close_sync(connection, nullptr, nullptr);
	g_object_unref(connection);
	run_default_context();
	return reply;
}


// A native open and close done by hand: the framerate read raw on the kept
// connection, then the driver's commands and mappings as the library issues
// them, and their release.
bool raw_native_open_and_close(GDBusConnection *connection)
{
	const int32_t framerate = raw_framerate(connection);
	const int32_t period_us = framerate > 0 ? static_cast<int32_t>(1000000000LL / framerate) : 0;
	const bool ok = DriverSession(1, kNativeSide, kNativeSide, period_us).ok();
	// The stand-in's record of the commands is not the client's.
	sim::camera_reset();
	return ok && framerate == kFramerate;
}

struct Client {
	const char *name;
	std::function<bool()> call;
};

// One operation: the library first, then the clients it is set against.
struct Operation {
	const char *name;
	std::vector<Client> clients;
};

// Microseconds per call of each client of `op`, median of `rounds` rounds of
// `calls` calls, and the library's rate against each other client's (its
// time per call over the library's, as the frame benchmark's ratios are
// rates): the median of the rounds' ratios.
bool measure(const Operation &op, int calls, int rounds, sim::PlatformServices &services)
{
	const std::size_t n = op.clients.size();
	std::vector<std::vector<double>> us(n);
	std::vector<std::vector<double>> ratios(n);
	for (int round = 0; round < rounds; ++round) {
		std::vector<double> this_round(n);
		for (std::size_t k = 0; k < n; ++k) {
			const std::size_t c = (k + static_cast<std::size_t>(round)) % n;
			const auto start = Clock::now();
			for (int i = 0; i < calls; ++i)
				if (!op.clients[c].call()) {
					std::fprintf(stderr, "%s, %s: a call fails\n", op.name, op.clients[c].name);
					return false;
				}
			this_round[c] =
				std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
			// The services' record of the calls is not the client's.
			services.take_calls();
		}
		for (std::size_t c = 0; c < n; ++c) {
			us[c].push_back(this_round[c]);
			ratios[c].push_back(this_round[c] / this_round[0]);
		}
	}
	std::printf("%-20s", op.name);
	for (std::size_t c = 0; c < n; ++c)
		std::printf("  %s %8.1f us", op.clients[c].name, median(us[c]));
	for (std::size_t c = 1; c < n; ++c)
		std::printf("  %s/%s %5.3f", op.clients[0].name, op.clients[c].name, median(ratios[c]));
	std::printf("\n");
	return true;
}

// Runs `query` `calls` times after a few hundred to warm up; prints the heap
// in use per call that stays behind.
bool measure_heap(const char *name, int calls, sim::PlatformServices &services,
                  const std::function<bool()> &query)
{
	// GLib's caches fill in the first few hundred queries.
	for (int i = 0; i < 500; ++i)
		if (!query())
			return false;
	services.take_calls();
	const std::size_t heap_before = heap_in_use();
	for (int i = 0; i < calls; ++i) {
		if (!query()) {
			std::fprintf(stderr, "%s: call %d fails\n", name, i);
			return false;
		}
		if (i % 100 == 99)
			services.take_calls();
	}
	services.take_calls();
	const long grown = static_cast<long>(heap_in_use()) - static_cast<long>(heap_before);
	std::printf("%-34s calls %6d  heap in use %+9ld bytes (%+.1f per call)  descriptors %d  "
	            "threads %d\n",
	            name, calls, grown, static_cast<double>(grown) / calls, base::open_descriptors(),
	            base::threads());
	return true;
}

// A handle's stream list with the stream cache stalled, for each time-out:
// milliseconds until the call returned (failed), and whether the next call
// once the stall is over gets the list.
bool measure_stall(const std::vector<int> &timeouts_ms, sim::PlatformServices &services,
                   const sim::CacheScript &cache)
{
	std::printf("\nA handle's stream list with the stream cache stalled (ms until it returns):\n");
	for (int timeout_ms : timeouts_ms) {
		mirvo_platform *platform = mirvo_platform_new(timeout_ms);
		mirvo_stream_info_free(mirvo_platform_get_stream_info(platform));  // connected
		sim::CacheScript stalled = cache;
		stalled.fault.stall = true;
		services.set_cache(stalled);
		const auto start = Clock::now();
		mirvo_stream_info **failed = mirvo_platform_get_stream_info(platform);
		const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
		services.set_cache(cache);
		mirvo_stream_info **next = mirvo_platform_get_stream_info(platform);
		std::printf("time-out %5d ms  returned after %8.1f ms (%+6.1f)  %s  next call %s\n",
		            timeout_ms, ms, ms - timeout_ms, failed ? "ANSWERED" : "failed",
		            next ? "answered" : "FAILED");
		const bool ok = !failed && next;
		mirvo_stream_info_free(failed);
		mirvo_stream_info_free(next);
		mirvo_platform_free(platform);
		services.take_calls();
		if (!ok)
			return false;
	}
	return true;
}

bool library_stream_list()
{
	mirvo_stream_info **list = mirvo_stream_info_get();
	mirvo_stream_info_free(list);
	return list != nullptr;
}

bool handle_stream_list(mirvo_platform *platform)
{
	mirvo_stream_info **list = mirvo_platform_get_stream_info(platform);
	mirvo_stream_info_free(list);
	return list != nullptr;
}

// The operations measured, each with the library first.
std::vector<Operation> all_operations(const char *address, GDBusConnection *connection,
                                      mirvo_platform *platform)
{
	return {
		{"stream list",
		 {{"lib", library_stream_list},
		  {"contract", [address] {
			   return list_of(contract_call(address, bus::kCacheName, bus::kCachePath,
			                                bus::kCacheInterface, bus::kCacheGetStreams, nullptr));
		   }},
		  {"raw", [connection] { return list_of(raw_streams(connection)); }},
		  {"proxy", [connection] {
			   return list_of(proxy_call(connection, bus::kCacheName, bus::kCachePath,
			                             bus::kCacheInterface, bus::kCacheGetStreams, nullptr));
		   }}}},
		{"max framerate",
		 {{"lib", [] { return dbus_get_max_framerate(1) == kFramerate; }},
		  {"contract", [address] {
			   return framerate_of(contract_call(address, bus::kImageControlName,
			                                     kChannelImageControlPath.c_str(),
			                                     bus::kPropertiesInterface, bus::kPropertiesGet,
			                                     framerate_arguments())) == kFramerate;
		   }},
		  {"raw", [connection] { return raw_framerate(connection) == kFramerate; }},
		  {"proxy", [connection] {
			   return framerate_of(proxy_call(connection, bus::kImageControlName,
			                                  kChannelImageControlPath.c_str(),
			                                  bus::kPropertiesInterface, bus::kPropertiesGet,
			                                  framerate_arguments())) == kFramerate;
		   }}}},
		{"native open+close",
		 {{"lib",
		   [] {
			   mirvo_native *native = mirvo_open_native(kNativeSide, kNativeSide);
			   const bool opened = native && mirvo_close_native(native) == 0;
			   sim::camera_reset();
			   return opened;
		   }},
		  {"raw", [connection] { return raw_native_open_and_close(connection); }}}},
		{"handle stream list",
		 {{"handle", [platform] { return handle_stream_list(platform); }},
		  {"raw", [connection] { return list_of(raw_streams(connection)); }}}},
		{"handle max framerate",
		 {{"handle", [platform] { return mirvo_platform_get_max_framerate(platform, 1) == kFramerate; }},
		  {"raw", [connection] { return raw_framerate(connection) == kFramerate; }}}},
		{"handle native o+c",
		 {{"handle",
		   [platform] {
			   mirvo_native *native = mirvo_platform_open_native(platform, 1, kNativeSide, kNativeSide);
			   const bool opened = native && mirvo_close_native(native) == 0;
			   sim::camera_reset();
			   return opened;
		   }},
		  {"raw", [connection] { return raw_native_open_and_close(connection); }}}},
	};
}

int run(int calls, int rounds, int heap_calls, const std::vector<int> &stall_timeouts_ms)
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
	image.framerates = {{0, kFramerate}};
	if (!services.set_cache(cache) || !services.set_image_control(image))
		return 1;
	GDBusConnection *connection = connect_kept(address);
	if (!connection)
		return 1;
	sim::camera_reset();

	mirvo_platform *platform = mirvo_platform_new(5000);
	const std::vector<Operation> operations = all_operations(address, connection, platform);
	bool ok = true;
	for (const Operation &op : operations)
		ok = ok && measure(op, calls, rounds, services);
	mirvo_platform_free(platform);

	ok = ok && measure_stall(stall_timeouts_ms, services, cache);

	std::printf("\nThe heap in use after the queries, the default main context never run:\n");
	ok = ok && measure_heap("dbus_get_max_framerate", heap_calls, services,
	                        [] { return dbus_get_max_framerate(1) == kFramerate; });
	ok = ok && measure_heap("mirvo_stream_info_get", heap_calls, services, library_stream_list);
	platform = mirvo_platform_new(5000);
	ok = ok && measure_heap("mirvo_platform_get_max_framerate", heap_calls, services,
	                        [platform] { return mirvo_platform_get_max_framerate(platform, 1) == kFramerate; });
	ok = ok && measure_heap("mirvo_platform_get_stream_info", heap_calls, services,
	                        [platform] { return handle_stream_list(platform); });
	mirvo_platform_free(platform);
	std::printf("after mirvo_platform_free: descriptors %d  threads %d  default context %s\n",
	            base::open_descriptors(), base::threads(),
	            g_main_context_pending(nullptr) ? "BUSY" : "empty");
	g_dbus_connection_close_sync(connection, nullptr, nullptr);
	g_object_unref(connection);
	run_default_context();
	services.stop();
	return ok ? 0 : 1;
}

} // namespace
} // namespace mirvo::bench

namespace {

constexpr char kHelp[] =
	"Usage: %s [OPTION]...\n"
	"Measures what the platform queries and a native open cost against\n"
	"hand-written clients, on the platform service stand-ins, which it serves on\n"
	"the system bus that DBUS_SYSTEM_BUS_ADDRESS names (scripts/bench.sh starts\n"
	"a private one), and on the camera driver stand-in: microseconds per call of\n"
	"mirvo_stream_info_get, dbus_get_max_framerate and mirvo_open_native +\n"
	"mirvo_close_native, of the same D-Bus calls on a kept connection (raw), of\n"
	"a proxy per call on it (proxy), and of the driver's commands by hand with\n"
	"the framerate read raw, and of the one-shot queries' contract by hand (a\n"
	"fresh connection, a proxy, the call, the close: contract); the same calls on\n"
	"a platform handle against raw; the library's rate against each (the\n"
	"client's time over the library's), the median over the rounds. Then how\n"
	"long a handle's call takes with its service stalled, for each time-out of\n"
	"--stall-timeouts. Then the heap left in use after many queries, made\n"
	"without ever iterating GLib's default main context, with the process's\n"
	"descriptors and threads. The figures are this machine's and are printed\n"
	"only.\n"
	"\n"
	"Options:\n"
	"  --calls N       calls of each client in each round, from 1; default 200\n"
	"  --rounds N      rounds, from 1; default 7\n"
	"  --heap-calls N  queries of each kind for the heap figures, from 1;\n"
	"                  default 10000\n"
	"  --stall-timeouts MS,MS...  a handle's time-outs tried against a stalled\n"
	"                  service; default 100,1000,5000\n"
	"  -h, --help      print this help and exit\n"
	"\n"
	"Exit status:\n"
	"  0  every call was answered\n"
	"  1  the services did not start or a call failed\n"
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
	int calls = 200;
	int rounds = 7;
	int heap_calls = 10000;
	std::vector<int> stall_timeouts_ms = {100, 1000, 5000};
	// Each option takes the word after it as its value.
	for (int i = 1; i < argc; i += 2) {
		if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
			std::printf(kHelp, argv[0]);
			return 0;
		}
		if (std::strcmp(argv[i], "--stall-timeouts") == 0) {
			stall_timeouts_ms.clear();
			const char *at = i + 1 < argc ? argv[i + 1] : "";
			while (*at) {
				char *end = nullptr;
				const long value = std::strtol(at, &end, 10);
				if (end == at || value < 1 || value > 600000 || (*end && *end != ','))
					return refuse(argv[0], "--stall-timeouts needs milliseconds from 1, comma-separated");
				stall_timeouts_ms.push_back(static_cast<int>(value));
				at = *end ? end + 1 : end;
			}
			if (stall_timeouts_ms.empty())
				return refuse(argv[0], "--stall-timeouts needs milliseconds from 1, comma-separated");
			continue;
		}
		int *target = std::strcmp(argv[i], "--calls") == 0        ? &calls
		              : std::strcmp(argv[i], "--rounds") == 0     ? &rounds
		              : std::strcmp(argv[i], "--heap-calls") == 0 ? &heap_calls
		                                                          : nullptr;
		if (!target)
			return refuse(argv[0], std::string("unknown option '") + argv[i] + "'");
		char *end = nullptr;
		long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
		if (i + 1 >= argc || end == argv[i + 1] || *end || value < 1 || value > 100000000)
			return refuse(argv[0], std::string(argv[i]) + " needs a number from 1");
		*target = static_cast<int>(value);
	}
	return mirvo::bench::run(calls, rounds, heap_calls, stall_timeouts_ms);
}
