// SPDX-License-Identifier: MIT
// The system bus itself going away under a running program: its dbus-daemon
// stops between two calls or in the middle of one, and later comes back. A
// program of its own, since its bus is stopped under it; it runs with GLib's
// criticals made fatal (G_DEBUG=fatal-criticals), as an application may.
#include "sim/driver/camera_driver.h"
#include "tests/support/glib_log_capture.h"
#include "mirvo.h"
#include "sim/dbus/platform_services.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/system_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

SystemBus *const kBus = static_cast<SystemBus *>(
	::testing::AddGlobalTestEnvironment(new SystemBus()));

// GLib's reason for not reaching the bus at its address now.
std::string connect_failure()
{
	GError *error = nullptr;
	GDBusConnection *bus = connect_to_bus(SystemBus::address(), &error);
	return unreachable_reason(bus, error);
}

// Once the bus is gone every query fails at once with its proxy message and
// GLib's reason, and a native session still opens (with no framerate, so a
// period of 0) and closes; the same on every later call. Once a bus is back,
// the queries answer again. Catches GIO's critical warnings raised on the
// host's behalf, a crash, a query that waits for a bus that never answers, a
// native open that fails for want of a framerate, and queries that stay
// failed after the bus has come back.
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
	services.stop();

	const std::string reason = connect_failure();
	const LogLine cache_failed{LOG_ERR, "Failed to create CACHE dbus proxy: " + reason};
	const LogLine image_failed{LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: " + reason};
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
		ASSERT_EQ(setup.size(), 732u);
		EXPECT_EQ(std::vector<uint8_t>(setup.begin() + 632, setup.begin() + 640),
		          std::vector<uint8_t>(8, 0));
		EXPECT_EQ(mirvo_close_native(native), 0);
	}
	EXPECT_EQ(sim::camera_open_nodes(), 0u);
	EXPECT_EQ(sim::camera_live_mappings(), 0u);

	kBus->restart_daemon();
	ASSERT_TRUE(services.start(SystemBus::address(), &error)) << error;
	ASSERT_TRUE(services.set_cache(cache));
	ASSERT_TRUE(services.set_image_control(image));
	list = mirvo_stream_info_get();
	ASSERT_NE(list, nullptr);
	mirvo_stream_info_free(list);
	EXPECT_EQ(dbus_get_max_framerate(1), 30000);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	EXPECT_EQ(take_glib_warnings(), std::vector<std::string>());
}

// The bus dies while image control is being read, by dbus_get_max_framerate()
// and by a native open: the read fails, the fallback to video control is not
// tried on the closed connection but fails with its proxy message and GLib's
// reason, and the native session opens without a period. Once the bus is back
// the framerate reads again. Catches a fallback proxy built on the closed
// connection, which makes GIO raise a critical ("Error while sending
// AddMatch() message") that ends a program run with fatal criticals.
TEST(BusGone, DuringTheFramerateReadNoFallback)
{
	sim::PlatformServices services;
	std::string error;
	ASSERT_TRUE(services.start(SystemBus::address(), &error)) << error;
	sim::ControlScript image;
	image.framerates = {{0, 30000}};
	sim::ControlScript video;
	video.framerates = {{1, 25000}};
	ASSERT_TRUE(services.set_image_control(image));
	ASSERT_TRUE(services.set_video_control(video));
	sim::camera_reset();
	take_logs();
	take_glib_warnings();

	const LogLine video_failed{LOG_ERR,
	                           "Failed to create VIDEO_CONTROL dbus proxy: The connection is closed"};
	const struct {
		const char *name;
		bool native;
	} cases[] = {{"dbus_get_max_framerate", false}, {"mirvo_open_native", true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		services.set_call_hook([](const sim::ServiceCall &call) {
			if (call.service == bus::kImageControlName)
				kBus->stop_daemon();
		});
		if (c.native) {
			mirvo_native *native = mirvo_open_native(16, 16);
			ASSERT_NE(native, nullptr);
			std::vector<uint8_t> setup = sim::camera_last_setup();
			ASSERT_EQ(setup.size(), 732u);
			EXPECT_EQ(std::vector<uint8_t>(setup.begin() + 632, setup.begin() + 640),
			          std::vector<uint8_t>(8, 0));
			EXPECT_EQ(mirvo_close_native(native), 0);
		} else {
			EXPECT_EQ(dbus_get_max_framerate(1), 0);
		}
		EXPECT_EQ(take_logs(), std::vector<LogLine>{video_failed});
		EXPECT_EQ(take_glib_warnings(), std::vector<std::string>());
		const std::vector<sim::ServiceCall> calls = services.take_calls();
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].service, bus::kImageControlName);

		services.set_call_hook(nullptr);
		services.stop();
		kBus->restart_daemon();
		ASSERT_TRUE(services.start(SystemBus::address(), &error)) << error;
		ASSERT_TRUE(services.set_image_control(image));
		ASSERT_TRUE(services.set_video_control(video));
		EXPECT_EQ(dbus_get_max_framerate(1), 30000);
		EXPECT_EQ(take_logs(), std::vector<LogLine>{});
		services.take_calls();
	}
	EXPECT_EQ(sim::camera_open_nodes(), 0u);
	services.stop();
}

} // namespace
} // namespace mirvo::test
