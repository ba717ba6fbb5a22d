// SPDX-License-Identifier: MIT
#include "tests/gst/gst_fixture.h"

#include "peers/daemon_properties.h"
#include "tests/support/system_bus.h"

namespace mirvo::test {

// The order matters as well as the content: tests pick an entry by its position, as the one that
// takes device 2 and expects the 640x480 GRAY8 stream.
const std::vector<std::string> kDefaultStreams = {
	"image/jpeg resolution=1280x720&fps=15",
	"video/x-h264 resolution=1920x1080&fps=30",
	"video/x-raw-yuv resolution=640x480&fps=15&sdk_format=Y800",
};

// Leaves the caller's reference to `caps` alone. NULL becomes "(none)", so a comparison fails with
// readable text.
std::string caps_text(GstCaps *caps)
{
	if (!caps)
		return "(none)";
	gchar *text = gst_caps_to_string(caps);
	std::string copy = text;
	g_free(text);
	return copy;
}

Posted next_posted(GstBus *bus, GstMessageType types, int seconds)
{
	Posted posted;
	// Messages of other types that come first are popped and dropped, so a later call cannot find
	// them.
	GstMessage *message = gst_bus_timed_pop_filtered(bus, GstClockTime(seconds) * GST_SECOND, types);
	if (!message)
		return posted;
	posted.type = GST_MESSAGE_TYPE(message);
	GError *error = nullptr;
	gchar *debug = nullptr;
	if (posted.type == GST_MESSAGE_ERROR)
		gst_message_parse_error(message, &error, &debug);
	else if (posted.type == GST_MESSAGE_WARNING)
		gst_message_parse_warning(message, &error, &debug);
	// Still NULL for a type that is neither error nor warning; then only `type` is filled in.
	if (error) {
		posted.domain = error->domain;
		posted.code = error->code;
		posted.text = error->message;
		g_error_free(error);
	}
	// The debug text may be NULL, which a std::string must not be assigned from.
	if (debug)
		posted.debug = debug;
	g_free(debug);
	gst_message_unref(message);
	return posted;
}

void SrcTest::SetUp()
{
	dir_ = std::make_unique<TempDir>();
	ASSERT_FALSE(dir_->path().empty());
	daemon_ = std::make_unique<sim::FakeDaemon>(dir_->path() + "/mdpsock");
	ASSERT_TRUE(daemon_->start());
	sim::redirect_daemon_socket(daemon_->path().c_str());
	// No resolution lists unless a test gives them: any size is offered.
	g_setenv("MIRVO_SIM_CHANNELS", "", TRUE);
	std::string error;
	ASSERT_TRUE(services_.start(SystemBus::address(), &error)) << error;
	sim::CacheScript cache;
	cache.streams = kDefaultStreams;
	ASSERT_TRUE(services_.set_cache(cache));
	bus_.reset(gst_bus_new());
}

void SrcTest::TearDown()
{
	services_.stop();
	sim::redirect_daemon_socket(nullptr);
	// The environment belongs to the whole process, so a value left here would reach the next
	// test.
	for (const char *name : {"MIRVO_SIM_CHANNELS", "MIRVO_SIM_RESOLUTIONS_1_3",
	                         "MIRVO_SIM_RESOLUTIONS_2_3"})
		g_unsetenv(name);
	// The daemon goes before the folder that holds its socket.
	daemon_.reset();
	dir_.reset();
	// Messages on the bus hold their elements, which hold the bus.
	gst_bus_set_flushing(bus_.get(), TRUE);
	bus_.reset();
}

HarnessPtr SrcTest::harness(const char *sink_caps, const Settings &settings, bool watched)
{
	GstHarness *h = gst_harness_new("mirvosrc");
	for (const auto &[name, value] : settings)
		gst_util_set_object_arg(G_OBJECT(h->element), name.c_str(), value.c_str());
	if (sink_caps)
		gst_harness_set_sink_caps_str(h, sink_caps);
	// A harness element sits in no pipeline and so has no bus until given one.
	if (watched)
		gst_element_set_bus(h->element, bus_.get());
	return HarnessPtr(h);
}

void SrcTest::serve_what_is_asked(uint64_t first_timestamp)
{
	// `first_timestamp` is captured by value since the function outlives this call. In "OPEN video
	// fps=15" the search from index 5 finds the space at 10, so the properties start at 11.
	daemon_->choose_scripts([first_timestamp](const std::string &line) {
		// The properties follow "OPEN video ".
		const std::string props = line.substr(line.find(' ', 5) + 1);
		auto value = [&props](const char *key) {
			return std::string(daemon::property_value(props, key).value_or(""));
		};
		const std::string codec = value(daemon::kCodecKey);
		sim::FrameFormat format;
		format.codec = codec == daemon::kJpegCodec   ? sim::Codec::Jpeg
		               : codec == daemon::kH264Codec ? sim::Codec::H264
		                                             : sim::Codec::Y800;
		// A missing key gives "", from which sscanf reads nothing, so the format keeps its default
		// size.
		std::sscanf(value(daemon::kResolutionKey).c_str(), "%ux%u", &format.width, &format.height);
		std::sscanf(value(daemon::kFpsKey).c_str(), "%u", &format.fps);
		sim::SessionScript script;
		// A new FrameSource for each script starts its timestamps at `first_timestamp` again.
		script.pull = sim::frames(sim::FrameSource(format, first_timestamp).messages());
		return script;
	});
}

// Drop the harness before calling this: the wait is for a session that has ended, not one still
// open. With none recorded the test fails and gets an empty string.
std::string SrcTest::first_session_bytes()
{
	EXPECT_TRUE(daemon_->wait_sessions(1)) << "no session ended";
	std::vector<sim::SessionRecord> sessions = daemon_->sessions();
	return sessions.empty() ? std::string() : sessions[0].received;
}

} // namespace mirvo::test
