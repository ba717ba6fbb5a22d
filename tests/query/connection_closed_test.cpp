// SPDX-License-Identifier: MIT
// The system bus going away while a query is in flight, and an application
// that uses the process's shared system bus connection itself. A program of
// its own: its bus is stopped under it, and GLib's shared connection lives as
// long as the process.
#include "tests/query/query_fixture.h"
#include "tests/support/term_watch.h"

#include "mirvo.h"

#include <gio/gio.h>
#include <signal.h>
#include <syslog.h>

#include <string>
#include <vector>

namespace mirvo::test {
namespace {

SystemBus *const kBus = static_cast<SystemBus *>(
	::testing::AddGlobalTestEnvironment(new SystemBus()));

// Runs the default main context's loop, as an application's GLib main loop
// does, until everything queued there has run (and a little longer).
void run_main_loop()
{
	GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
	g_timeout_add(200, [](gpointer data) {
		g_main_loop_quit(static_cast<GMainLoop *>(data));
		return G_SOURCE_REMOVE;
	}, loop);
	g_main_loop_run(loop);
	g_main_loop_unref(loop);
}

// The bus dies while GetStreams waits for its answer: the call fails with
// GIO's local error, whose message is logged (not taken for a D-Bus error
// name), and the application's main loop, run afterwards, goes on: nothing
// raises SIGTERM. Once the bus is back the next query gets its list.
// Catches a query on GLib's shared connection, which ends the process with
// SIGTERM (exit 143) when the loop runs; and a query left failing for good
// on a connection that stays closed.
TEST_F(QueryTest, BusGoneMidCallEndsNothing)
{
	ASSERT_TRUE(services_.set_cache(sim::CacheScript{true, {"image/jpeg a=1"}, {}}));
	services_.set_call_hook([](const sim::ServiceCall &) { kBus->stop_daemon(); });
	TermWatch term;

	EXPECT_EQ(dbus_cache_get_streams(), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{
		{LOG_ERR, "Error getting streams: The connection is closed"},
		{LOG_WARNING, "Failed to get streams"}}));
	run_main_loop();
	EXPECT_EQ(TermWatch::received(), 0);

	services_.set_call_hook(nullptr);
	services_.stop();
	kBus->restart_daemon();
	std::string error;
	ASSERT_TRUE(services_.start(SystemBus::address(), &error)) << error;
	ASSERT_TRUE(services_.set_cache(sim::CacheScript{true, {"image/jpeg a=1"}, {}}));
	char **streams = dbus_cache_get_streams();
	ASSERT_NE(streams, nullptr);
	EXPECT_STREQ(streams[0], "image/jpeg a=1");
	g_strfreev(streams);
	run_main_loop();
	EXPECT_EQ(TermWatch::received(), 0);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
}

// The process's shared connection is the application's: the library neither
// needs it nor changes it. Closed by the application, the queries still work,
// and its exit-on-close setting stays GLib's. Catches queries made on the
// shared connection, which then fail with "The connection is closed".
TEST_F(QueryTest, SharedConnectionIsTheApplications)
{
	ASSERT_TRUE(services_.set_cache(sim::CacheScript{true, {"image/jpeg a=1"}, {}}));
	sim::ControlScript image;
	image.framerates = {{0, 30000}};
	ASSERT_TRUE(services_.set_image_control(image));
	GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
	ASSERT_NE(shared, nullptr);
	EXPECT_TRUE(g_dbus_connection_get_exit_on_close(shared));
	g_dbus_connection_close_sync(shared, nullptr, nullptr);

	mirvo_stream_info **list = mirvo_stream_info_get();
	EXPECT_NE(list, nullptr);
	mirvo_stream_info_free(list);
	EXPECT_EQ(dbus_get_max_framerate(1), 30000);
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	EXPECT_TRUE(g_dbus_connection_get_exit_on_close(shared));
	g_object_unref(shared);
}

} // namespace
} // namespace mirvo::test
