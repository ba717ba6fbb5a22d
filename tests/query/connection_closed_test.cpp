// A call that fails on the library's side rather than with a D-Bus error: the
// shared connection closes while GetStreams is in flight. A program of its
// own, since that connection is the process's one system bus connection.
#include "query_fixture.h"

#include "mirvo.h"

#include <gio/gio.h>
#include <syslog.h>

#include <string>
#include <vector>

namespace mirvo::test {
namespace {

// GIO's error for a call on a closed connection; not a remote error, so its
// message is logged. Catches that message taken for a D-Bus error name (or
// nothing logged for it), and a missing "Failed to get streams".
TEST_F(QueryTest, LocalCallErrorLogsItsMessage)
{
	ASSERT_TRUE(services_.set_cache(sim::CacheScript{true, {"image/jpeg a=1"}, {}}));
	services_.set_call_hook([](const sim::ServiceCall &) {
		GDBusConnection *shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
		if (shared) {
			g_dbus_connection_close_sync(shared, nullptr, nullptr);
			g_object_unref(shared);
		}
	});

	EXPECT_EQ(dbus_cache_get_streams(), nullptr);
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{
		{LOG_ERR, "Error getting streams: The connection is closed"},
		{LOG_WARNING, "Failed to get streams"}}));
}

} // namespace
} // namespace mirvo::test
