// SPDX-License-Identifier: MIT
// The device provider: the platform's streams as devices with their caps,
// and elements made from a device that open its stream.
#include "tests/gst/gst_fixture.h"

#include "tests/support/syslog_capture.h"

#include <syslog.h>

#include <chrono>
#include <thread>

namespace mirvo::test {
namespace {

struct ExpectedDevice {
	std::string name;
	std::string caps;
	std::string stream;  // the device's mirvo.stream, the element's `stream`
};

std::vector<ExpectedDevice> devices_of(GList *devices)
{
	std::vector<ExpectedDevice> found;
	for (GList *item = devices; item; item = item->next) {
		GstDevice *device = GST_DEVICE(item->data);
		ExpectedDevice d;
		gchar *name = gst_device_get_display_name(device);
		d.name = name;
		g_free(name);
		GstCaps *caps = gst_device_get_caps(device);
		d.caps = caps_text(caps);
		if (caps)
			gst_caps_unref(caps);
		EXPECT_TRUE(gst_device_has_classes(device, "Video/Source")) << d.name;
		GstStructure *properties = gst_device_get_properties(device);
		if (properties) {
			const char *stream = gst_structure_get_string(properties, "mirvo.stream");
			d.stream = stream ? stream : "(none)";
			gst_structure_free(properties);
		}
		found.push_back(d);
	}
	return found;
}

class DeviceProviderTest : public SrcTest {
protected:
	GList *probe()
	{
		GstDeviceProvider *provider = gst_device_provider_factory_get_by_name("mirvodeviceprovider");
		EXPECT_NE(provider, nullptr);
		if (!provider)
			return nullptr;
		GList *devices = gst_device_provider_get_devices(provider);
		gst_object_unref(provider);
		return devices;
	}
};

// Each stream of a format the element gives is one device, named after its
// entry, with the entry's caps; a device names its stream by its properties
// unless an earlier entry has the same ones, and then by its position.
// Catches a skipped or extra entry, caps that do not match the entry, and a
// device that would open another stream than its own.
TEST_F(DeviceProviderTest, ListsThePlatformsStreamsWithTheirCaps)
{
	sim::CacheScript cache;
	cache.streams = {
		"image/jpeg resolution=1280x720&fps=15",
		"video/x-h264",
		"video/x-raw-yuv resolution=640x480&fps=15&sdk_format=Y800",
		"video/x-raw-yuv resolution=640x480&sdk_format=NV12",
		"image/jpeg resolution=1280x720&fps=15",
	};
	ASSERT_TRUE(services_.set_cache(cache));

	GList *devices = probe();
	std::vector<ExpectedDevice> found = devices_of(devices);
	g_list_free_full(devices, gst_object_unref);

	const std::vector<std::pair<std::string, std::string>> expected_names = {
		{"Camera stream 0 (image/jpeg resolution=1280x720&fps=15)", "resolution=1280x720&fps=15"},
		{"Camera stream 1 (video/x-h264)", "1"},
		{"Camera stream 2 (video/x-raw-yuv resolution=640x480&fps=15&sdk_format=Y800)",
		 "resolution=640x480&fps=15&sdk_format=Y800"},
		{"Camera stream 4 (image/jpeg resolution=1280x720&fps=15)", "4"},
	};
	const char *expected_caps[] = {
		"image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)15/1",
		"video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)[ 1, "
		"2147483647 ], height=(int)[ 1, 2147483647 ], framerate=(fraction)[ 1/1, 2147483647/1 ]",
		"video/x-raw, format=(string)GRAY8, width=(int)640, height=(int)480, "
		"framerate=(fraction)15/1",
		"image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)15/1",
	};
	ASSERT_EQ(found.size(), expected_names.size());
	for (std::size_t i = 0; i < found.size(); ++i) {
		SCOPED_TRACE(found[i].name);
		EXPECT_EQ(found[i].name, expected_names[i].first);
		EXPECT_EQ(found[i].stream, expected_names[i].second);
		EXPECT_EQ(found[i].caps, expected_caps[i]);
	}
}

// No list (the service reports none): no devices, nothing posted.
TEST_F(DeviceProviderTest, NoStreamsNoDevices)
{
	ASSERT_TRUE(services_.set_cache(sim::CacheScript()));
	GList *devices = probe();
	EXPECT_EQ(devices, nullptr);
	g_list_free_full(devices, gst_object_unref);
}

// The element a device creates opens the device's stream and gives its caps.
TEST_F(DeviceProviderTest, ElementOfADeviceOpensItsStream)
{
	serve_what_is_asked();
	GList *devices = probe();
	ASSERT_EQ(g_list_length(devices), 3u);
	GstElement *element =
		gst_device_create_element(GST_DEVICE(g_list_nth_data(devices, 2)), "camera");
	g_list_free_full(devices, gst_object_unref);
	ASSERT_NE(element, nullptr);

	HarnessPtr h(gst_harness_new_with_element(element, nullptr, "src"));
	gst_object_unref(element);
	gst_harness_play(h.get());
	BufferPtr buffer(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	GstCaps *caps = gst_pad_get_current_caps(h->sinkpad);
	EXPECT_EQ(caps_text(caps),
	          "video/x-raw, format=(string)GRAY8, width=(int)640, height=(int)480, "
	          "framerate=(fraction)15/1");
	if (caps)
		gst_caps_unref(caps);
	buffer.reset();
	h.reset();
	EXPECT_EQ(first_session_bytes().substr(0, 55),
	          "OPEN video resolution=640x480&fps=15&videoformat=GRAY8\n");
}

// A device monitor that is running sees streams come and go as the stream
// cache's list changes: the new entry added as a device, the one gone
// removed. Catches a provider that reads the list only once.
TEST_F(DeviceProviderTest, MonitorSeesStreamsComeAndGo)
{
	const std::string jpeg = "image/jpeg resolution=1280x720&fps=15";
	const std::string h264 = "video/x-h264 resolution=640x360&fps=30";
	sim::CacheScript cache;
	cache.streams = {jpeg};
	ASSERT_TRUE(services_.set_cache(cache));

	GstDeviceMonitor *monitor = gst_device_monitor_new();
	gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
	BusPtr bus(gst_device_monitor_get_bus(monitor));
	ASSERT_TRUE(gst_device_monitor_start(monitor));
	GList *devices = gst_device_monitor_get_devices(monitor);
	EXPECT_EQ(g_list_length(devices), 1u);
	g_list_free_full(devices, gst_object_unref);

	// The name of the device of the next message of `type`; "" for none.
	auto next = [&bus](GstMessageType type) {
		std::string name;
		GstMessage *message = gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND, type);
		if (!message)
			return name;
		GstDevice *device = nullptr;
		if (type == GST_MESSAGE_DEVICE_ADDED)
			gst_message_parse_device_added(message, &device);
		else
			gst_message_parse_device_removed(message, &device);
		gchar *text = gst_device_get_display_name(device);
		name = text;
		g_free(text);
		gst_object_unref(device);
		gst_message_unref(message);
		return name;
	};

	EXPECT_EQ(next(GST_MESSAGE_DEVICE_ADDED), "Camera stream 0 (" + jpeg + ")");  // at start
	cache.streams = {jpeg, h264};
	ASSERT_TRUE(services_.set_cache(cache));
	EXPECT_EQ(next(GST_MESSAGE_DEVICE_ADDED), "Camera stream 1 (" + h264 + ")");
	cache.streams = {jpeg};
	ASSERT_TRUE(services_.set_cache(cache));
	EXPECT_EQ(next(GST_MESSAGE_DEVICE_REMOVED), "Camera stream 1 (" + h264 + ")");
	devices = gst_device_monitor_get_devices(monitor);
	EXPECT_EQ(g_list_length(devices), 1u);
	g_list_free_full(devices, gst_object_unref);

	// The stream shown since the start goes, and the other takes its place:
	// the device removed is the one GStreamer was given, not one made again
	// at a later read, which it never knew (and then crashed on).
	cache.streams = {jpeg, h264};
	ASSERT_TRUE(services_.set_cache(cache));
	EXPECT_EQ(next(GST_MESSAGE_DEVICE_ADDED), "Camera stream 1 (" + h264 + ")");
	cache.streams = {h264};
	ASSERT_TRUE(services_.set_cache(cache));
	// A mask of the extended message types takes in both kinds: each
	// message's own type tells them apart.
	std::vector<std::string> changes;
	while (changes.size() < 3) {
		GstMessage *message = gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
		                                                 GST_MESSAGE_DEVICE_ADDED);
		if (!message)
			break;
		GstDevice *device = nullptr;
		const bool added = GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED;
		if (added)
			gst_message_parse_device_added(message, &device);
		else
			gst_message_parse_device_removed(message, &device);
		gchar *name = gst_device_get_display_name(device);
		changes.push_back(std::string(added ? "added " : "removed ") + name);
		g_free(name);
		gst_object_unref(device);
		gst_message_unref(message);
	}
	EXPECT_EQ(changes, (std::vector<std::string>{"removed Camera stream 0 (" + jpeg + ")",
	                                             "removed Camera stream 1 (" + h264 + ")",
	                                             "added Camera stream 0 (" + h264 + ")"}));

	gst_device_monitor_stop(monitor);
	gst_object_unref(monitor);
}

// While the stream cache is away (gone from the bus, or answering with
// errors), a running monitor's provider reads the list once, whose failure
// the library logs, and then asks the cache quietly each tick until it gives
// a list again; then it follows the list as before, and a new failure is
// logged again. Catches a list read twice a tick and a failure logged at
// every tick (about four lines a second), which fills the camera's log.

struct AwayCase {
	const char *name;
	sim::CacheScript away;
	const char *error;  // the D-Bus error name the library logs
	MIRVO_PRINT_AS_NAME(AwayCase)
};

sim::CacheScript erring()
{
	sim::CacheScript cache;
	cache.streams = {"image/jpeg resolution=1280x720&fps=15"};
	cache.fault.error = sim::ErrorReply{"org.freedesktop.DBus.Error.Failed", "busy"};
	return cache;
}

const AwayCase kAwayCases[] = {
	{"GoneFromTheBus", sim::CacheScript{false, {}, {}}, "org.freedesktop.DBus.Error.ServiceUnknown"},
	{"AnsweringErrors", erring(), "org.freedesktop.DBus.Error.Failed"},
};

class CacheAway : public DeviceProviderTest, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(CacheAway, OneFailureLoggedUntilTheListIsBack)
{
	using namespace std::chrono_literals;
	const AwayCase &c = GetParam();
	const std::string jpeg = "image/jpeg resolution=1280x720&fps=15";
	const std::string h264 = "video/x-h264 resolution=640x360&fps=30";
	sim::CacheScript cache;
	cache.streams = {jpeg};
	ASSERT_TRUE(services_.set_cache(cache));
	GstDeviceMonitor *monitor = gst_device_monitor_new();
	gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
	BusPtr bus(gst_device_monitor_get_bus(monitor));
	ASSERT_TRUE(gst_device_monitor_start(monitor));
	// The name of the next device added; "" for none. (A mask of the
	// extended message types takes in removals too.)
	auto next_added = [&bus]() {
		std::string name;
		GstMessage *message = nullptr;
		while ((message = gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
		                                             GST_MESSAGE_DEVICE_ADDED)) &&
		       GST_MESSAGE_TYPE(message) != GST_MESSAGE_DEVICE_ADDED)
			gst_message_unref(message);
		if (!message)
			return name;
		GstDevice *device = nullptr;
		gst_message_parse_device_added(message, &device);
		gchar *text = gst_device_get_display_name(device);
		name = text;
		g_free(text);
		gst_object_unref(device);
		gst_message_unref(message);
		return name;
	};
	ASSERT_EQ(next_added(), "Camera stream 0 (" + jpeg + ")");  // at start

	const std::vector<LogLine> one_failure = {
		{LOG_ERR, std::string("Caught remote error getting streams: ") + c.error},
		{LOG_WARNING, "Failed to get streams"},
	};
	for (int round = 0; round < 2; ++round) {
		SCOPED_TRACE("away " + std::to_string(round + 1));
		take_logs();
		services_.take_calls();
		ASSERT_TRUE(services_.set_cache(c.away));
		std::this_thread::sleep_for(3s);
		EXPECT_EQ(take_logs(), one_failure);
		// Back with another list: the provider follows it again.
		cache.streams = round == 0 ? std::vector<std::string>{jpeg, h264} : std::vector<std::string>{h264};
		ASSERT_TRUE(services_.set_cache(cache));
		EXPECT_EQ(next_added(), round == 0 ? "Camera stream 1 (" + h264 + ")"
		                                   : "Camera stream 0 (" + h264 + ")");
		EXPECT_TRUE(take_logs().empty());
	}
	gst_device_monitor_stop(monitor);
	gst_object_unref(monitor);
}

INSTANTIATE_TEST_SUITE_P(Provider, CacheAway, ::testing::ValuesIn(kAwayCases), CaseName());

// A stream cache that has hung (it takes the call and never answers) holds
// a running monitor's provider up for its bound on each read (2 s), not
// GLib's 25 s: the failure is logged as a time-out, and stopping the monitor
// does not wait for the service. Catches a list read without a bound.
TEST_F(DeviceProviderTest, HungCacheHoldsTheMonitorUpNoLonger)
{
	using namespace std::chrono;
	sim::CacheScript cache;
	cache.streams = {"image/jpeg resolution=1280x720&fps=15"};
	ASSERT_TRUE(services_.set_cache(cache));
	GstDeviceMonitor *monitor = gst_device_monitor_new();
	gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
	ASSERT_TRUE(gst_device_monitor_start(monitor));
	take_logs();
	cache.fault.stall = true;
	ASSERT_TRUE(services_.set_cache(cache));

	std::vector<LogLine> logged;
	for (auto waited = 0ms; logged.empty() && waited < 15s; waited += 100ms) {
		std::this_thread::sleep_for(100ms);
		logged = take_logs();
	}
	EXPECT_EQ(logged, (std::vector<LogLine>{{LOG_ERR, "Error getting streams: Timeout was reached"},
	                                        {LOG_WARNING, "Failed to get streams"}}));
	const auto stopping = steady_clock::now();
	gst_device_monitor_stop(monitor);
	EXPECT_LT(steady_clock::now() - stopping, 10s);
	gst_object_unref(monitor);
}

} // namespace
} // namespace mirvo::test
