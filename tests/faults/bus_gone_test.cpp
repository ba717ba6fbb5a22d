// The system bus itself going away under a running program: its dbus-daemon
// stops between two calls. A program of its own, since GLib's shared system
// bus connection closes for good and lives as long as the process.
#include "camera_driver.h"
#include "glib_log_capture.h"
#include "mirvo.h"
#include "platform_services.h"
#include "syslog_capture.h"
#include "system_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::test {
namespace {

SystemBus *const kBus = static_cast<SystemBus *>(
	::testing::AddGlobalTestEnvironment(new SystemBus()));

// Waits until the process's shared connection has seen the bus go.
bool shared_connection_closed()
{
	GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
	if (!shared)
		return true;
	bool closed = false;
	for (int i = 0; i < 500 && !closed; ++i) {
		closed = g_dbus_connection_is_closed(shared);
		if (!closed)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	g_object_unref(shared);
	return closed;
}

// Once the bus is gone every query fails at once with its proxy message, and
// a native session still opens (with no framerate, so a period of 0) and
// closes; the same on every later call, since the shared connection stays
// closed. Catches GIO's critical warnings raised on the host's behalf by a
// proxy made on the closed connection, a crash on it, a query that waits for
// a bus that never answers, and a native open that fails for want of a
// framerate.
TEST(BusGone, QueriesFailWithTheirProxyMessage)
{
	sim::PlatformServices services;
	std::string error;
	ASSERT_TRUE(services.start(SystemBus::address(), &error)) << error;
	sim::CacheScript cache;
	cache.streams = {"image/jpeg a=1"};
	ASSERT_TRUE(services.set_cache(cache));
	sim::ControlScript image;
	image.framerates = {{0, 30000}};
	ASSERT_TRUE(services.set_image_control(image));
	sim::camera_reset();
	take_logs();

	mirvo_stream_info **list = mirvo_stream_info_get();
	ASSERT_NE(list, nullptr);
	mirvo_stream_info_free(list);
	EXPECT_EQ(dbus_get_max_framerate(1), 30000);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});

	kBus->stop_daemon();
	ASSERT_TRUE(shared_connection_closed());
	services.stop();

	const LogLine cache_failed{LOG_ERR,
	                           "Failed to create CACHE dbus proxy: The connection is closed"};
	const LogLine image_failed{
		LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: The connection is closed"};
	for (int call = 0; call < 2; ++call) {
		SCOPED_TRACE("call " + std::to_string(call));
		EXPECT_EQ(mirvo_stream_info_get(), nullptr);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{cache_failed});
		EXPECT_EQ(dbus_cache_get_streams(), nullptr);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{cache_failed});
		EXPECT_EQ(dbus_get_max_framerate(1), 0);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{image_failed});

		mirvo_native *native = mirvo_open_native(16, 16);
		ASSERT_NE(native, nullptr);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{image_failed});
		std::vector<uint8_t> setup = sim::camera_last_setup();
		ASSERT_EQ(setup.size(), sim::kCamSetupSize);
		EXPECT_EQ(std::vector<uint8_t>(setup.begin() + 632, setup.begin() + 640),
		          std::vector<uint8_t>(8, 0));
		EXPECT_EQ(mirvo_close_native(native), 0);
	}
	EXPECT_EQ(sim::camera_open_nodes(), 0u);
	EXPECT_EQ(sim::camera_live_mappings(), 0u);
	EXPECT_EQ(take_glib_warnings(), std::vector<std::string>());
}

} // namespace
} // namespace mirvo::test
