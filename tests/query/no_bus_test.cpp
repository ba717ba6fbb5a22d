// SPDX-License-Identifier: MIT
// With the system bus out of reach, no proxy can be made. A program of its
// own: the system bus address is the process's, set once before any test
// runs, so this cannot share a process with tests that reach a bus.
#include "tests/support/glib_log_capture.h"
#include "mirvo.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/system_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

namespace mirvo::test {
namespace {

[[maybe_unused]] ::testing::Environment *const kNoBus =
	::testing::AddGlobalTestEnvironment(new SystemBus(SystemBus::Mode::kUnreachable));

// GLib's own reason for not reaching the bus, which the library passes on.
std::string bus_failure()
{
	GError *error = nullptr;
	GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
	return unreachable_reason(bus, error);
}

// Only the proxy message is logged, at error priority, and the result is
// NULL. Catches "Failed to get streams" logged as well, and a call made on a
// proxy that does not exist.
TEST(NoSystemBus, StreamListLogsOnlyTheProxyFailure)
{
	const std::string reason = bus_failure();
	take_logs();
	const std::vector<LogLine> logs = {{LOG_ERR, "Failed to create CACHE dbus proxy: " + reason}};

	EXPECT_EQ(dbus_cache_get_streams(), nullptr);
	EXPECT_EQ(take_logs(), logs);
	EXPECT_EQ(mirvo_stream_info_get(), nullptr);
	EXPECT_EQ(take_logs(), logs);
	EXPECT_EQ(take_glib_warnings(), std::vector<std::string>());
}

// Image control's proxy failure ends the query with 0: video control is not
// tried. Catches a fallback after a failed proxy (a second message).
TEST(NoSystemBus, FramerateLogsImageControlProxyFailureWithoutFallback)
{
	const std::string reason = bus_failure();
	take_logs();

	EXPECT_EQ(dbus_get_max_framerate(1), 0);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{
		{LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: " + reason}}));
	EXPECT_EQ(take_glib_warnings(), std::vector<std::string>());
}

} // namespace
} // namespace mirvo::test
