// SPDX-License-Identifier: MIT
// What each query sends on the bus, as a monitor of the private system bus
// sees it: the calls to the bus daemon itself ("org.freedesktop.DBus") and
// how the service calls are addressed.
#include "tests/query/query_fixture.h"

#include "mirvo.h"

#include <gio/gio.h>
#include <syslog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

constexpr char kBusName[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

// A monitor connection on the bus: records every method call from the moment
// it starts, one addressed to the bus daemon as "Member(arguments)", one to
// a service as "to NAME: Member" (NAME "its owner" for a unique name),
// followed by ", no auto-start" when the call may not start the service.
// The monitor's filter runs on GLib's worker thread.
class BusMonitor {
public:
	BusMonitor() : connection_(connect()), probe_(connect())
	{
		if (!connection_)
			return;
		GError *error = nullptr;
		filter_ = g_dbus_connection_add_filter(connection_, record, this, nullptr);
		GVariant *reply = g_dbus_connection_call_sync(
			connection_, kBusName, kBusPath, "org.freedesktop.DBus.Monitoring",
			"BecomeMonitor", g_variant_new("(asu)", nullptr, 0u), nullptr,
			G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
		EXPECT_NE(reply, nullptr) << (error ? error->message : "");
		g_clear_error(&error);
		if (reply)
			g_variant_unref(reply);
	}

	// Closes both connections and runs the default main context, where GLib
	// queues their "closed" notifications, until both are gone, so that the
	// test leaves nothing there for the next.
	~BusMonitor()
	{
		if (connection_)
			g_dbus_connection_remove_filter(connection_, filter_);
		for (GDBusConnection *connection : {connection_, probe_}) {
			if (!connection)
				continue;
			GDBusConnection **held = connection == connection_ ? &connection_ : &probe_;
			g_dbus_connection_close_sync(connection, nullptr, nullptr);
			g_object_add_weak_pointer(G_OBJECT(connection), reinterpret_cast<gpointer *>(held));
			g_object_unref(connection);
		}
		const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
		while ((connection_ || probe_) && g_get_monotonic_time() < deadline) {
			if (!g_main_context_iteration(nullptr, FALSE))
				g_usleep(1000);
		}
		EXPECT_EQ(connection_, nullptr);
		EXPECT_EQ(probe_, nullptr);
	}

	// The calls to the bus daemon recorded so far, once a marker call made
	// after them from another connection has come through too: everything
	// the library sent before it returned has then reached the monitor.
	std::vector<std::string> take()
	{
		if (probe_) {
			GVariant *reply = g_dbus_connection_call_sync(
				probe_, kBusName, kBusPath, kBusName, "NameHasOwner",
				g_variant_new("(s)", kMarker), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
				nullptr, nullptr);
			if (reply)
				g_variant_unref(reply);
		}
		std::unique_lock<std::mutex> lock(mutex_);
		const bool marked = arrived_.wait_for(lock, std::chrono::seconds(10),
		                                      [this] { return marked_; });
		EXPECT_TRUE(marked) << "the marker never reached the monitor";
		marked_ = false;
		std::vector<std::string> taken;
		taken.swap(calls_);
		return taken;
	}

private:
	static constexpr char kMarker[] = "org.example.Marker";

	static GDBusConnection *connect()
	{
		GError *error = nullptr;
		GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
			SystemBus::address().c_str(),
			static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
			                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
			nullptr, nullptr, &error);
		EXPECT_NE(connection, nullptr) << (error ? error->message : "");
		g_clear_error(&error);
		if (connection)
			g_dbus_connection_set_exit_on_close(connection, FALSE);
		return connection;
	}

	static GDBusMessage *record(GDBusConnection *, GDBusMessage *message, gboolean incoming,
	                            gpointer data)
	{
		// A monitor must send nothing, so the calls it sees are taken here,
		// before GDBus would answer them as calls to an unknown object.
		auto *self = static_cast<BusMonitor *>(data);
		if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
			return message;
		const char *destination = g_dbus_message_get_destination(message);
		std::string call;
		if (g_strcmp0(destination, kBusName) == 0) {
			GVariant *body = g_dbus_message_get_body(message);
			gchar *arguments = body ? g_variant_print(body, FALSE) : g_strdup("()");
			call = std::string(g_dbus_message_get_member(message)) + arguments;
			g_free(arguments);
		} else if (destination) {
			call = std::string("to ") + (destination[0] == ':' ? "its owner" : destination) +
			       ": " + g_dbus_message_get_member(message);
			if (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_AUTO_START)
				call += ", no auto-start";
		}
		{
			std::lock_guard<std::mutex> lock(self->mutex_);
			if (call == std::string("NameHasOwner('") + kMarker + "',)")
				self->marked_ = true;
			else if (!call.empty())
				self->calls_.push_back(call);
		}
		self->arrived_.notify_all();
		g_object_unref(message);
		return nullptr;
	}

	GDBusConnection *connection_;  // the monitor
	GDBusConnection *probe_;       // sends the marker calls
	guint filter_ = 0;
	std::mutex mutex_;
	std::condition_variable arrived_;
	bool marked_ = false;
	std::vector<std::string> calls_;
};

// Each query asks the bus daemon only what its calls need: Hello on its
// connection and the owner of each service name it calls, and no signal
// subscriptions or service start-ups; a service without an owner is still
// called by its name, which lets the bus start it. Catches proxies that
// subscribe to signals (AddMatch, RemoveMatch) or ask for a start-up at
// construction (StartServiceByName), round trips that the library never
// uses, and calls that may not start their service.
TEST_F(QueryTest, QueriesAskTheBusForNoMoreThanTheirCalls)
{
	ASSERT_TRUE(serve_a_stream_and_two_channels());
	BusMonitor monitor;
	monitor.take();

	const std::string hello = "Hello()";
	const std::string owner_of_cache = "GetNameOwner('com.orvex.Streamer',)";
	const std::string owner_of_image = "GetNameOwner('com.orvex.ImageControl',)";
	const std::string owner_of_video = "GetNameOwner('com.orvex.VideoControl',)";

	const std::string get = "to its owner: Get";

	mirvo_stream_info_free(mirvo_stream_info_get());
	EXPECT_EQ(monitor.take(),
	          (std::vector<std::string>{hello, owner_of_cache, "to its owner: GetStreams"}));

	EXPECT_EQ(dbus_get_max_framerate(1), 30000);
	EXPECT_EQ(monitor.take(), (std::vector<std::string>{hello, owner_of_image, get}));

	// Channel 2 has no image control entry: the read falls back.
	EXPECT_EQ(dbus_get_max_framerate(2), 0);
	EXPECT_EQ(monitor.take(),
	          (std::vector<std::string>{hello, owner_of_image, get, owner_of_video, get}));

	ASSERT_TRUE(services_.set_cache(sim::CacheScript{false, {}, {}}));
	monitor.take();
	EXPECT_EQ(mirvo_stream_info_get(), nullptr);
	EXPECT_EQ(monitor.take(), (std::vector<std::string>{hello, owner_of_cache,
	                                                    "to com.orvex.Streamer: GetStreams"}));
	EXPECT_EQ(take_logs(), (std::vector<LogLine>{
		{LOG_ERR, "Caught remote error getting streams: org.freedesktop.DBus.Error.ServiceUnknown"},
		{LOG_WARNING, "Failed to get streams"}}));
	services_.take_calls();
}

// A handle says Hello once, at its first call, and sends nothing else to the
// bus daemon: its calls go to the service names themselves (which lets the
// bus start a service), with no owner looked up and no signal subscribed.
// Catches a connection made again per call, and proxies on the handle's
// connection (their owner look-ups double a call's round trips).
TEST_F(QueryTest, HandleSaysHelloOnceAndCallsTheServicesOnly)
{
	ASSERT_TRUE(serve_a_stream_and_two_channels());
	BusMonitor monitor;
	monitor.take();

	const std::string list = "to com.orvex.Streamer: GetStreams";
	const std::string image_get = "to com.orvex.ImageControl: Get";
	mirvo_platform *platform = mirvo_platform_new(5000);
	g_strfreev(mirvo_platform_get_streams(platform));
	EXPECT_EQ(monitor.take(), (std::vector<std::string>{"Hello()", list}));
	mirvo_stream_info_free(mirvo_platform_get_stream_info(platform));
	EXPECT_EQ(monitor.take(), (std::vector<std::string>{list}));
	EXPECT_EQ(mirvo_platform_get_max_framerate(platform, 1), 30000);
	EXPECT_EQ(monitor.take(), (std::vector<std::string>{image_get}));
	// Channel 2 has no image control entry: the read falls back.
	EXPECT_EQ(mirvo_platform_get_max_framerate(platform, 2), 0);
	EXPECT_EQ(monitor.take(),
	          (std::vector<std::string>{image_get, "to com.orvex.VideoControl: Get"}));
	mirvo_platform_free(platform);
	EXPECT_EQ(monitor.take(), std::vector<std::string>{});
	EXPECT_EQ(take_logs(), std::vector<LogLine>{});
	services_.take_calls();
}

} // namespace
} // namespace mirvo::test
