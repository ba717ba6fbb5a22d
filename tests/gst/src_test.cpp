// SPDX-License-Identifier: MIT
// mirvosrc in a GstHarness against the daemon stand-in: what negotiation
// asks the daemon for, the buffers of each media type (caps, strides, bytes,
// timestamps), start and stop cycles, stopping while the daemon stalls, and
// what the element posts when the daemon fails or goes away.
#include "tests/gst/gst_fixture.h"

#include "tests/support/descriptor_count.h"
#include "gst/stream_caps.h"

#include <gst/video/video.h>
#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Generous bound for "does not hang": a stop that waits for the daemon
// would wait until the test lets the daemon go, long after this.
constexpr auto kHangBound = 10s;

std::string bytes_of(GstBuffer *buffer)
{
	GstMapInfo map;
	if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
		return std::string();
	std::string bytes(reinterpret_cast<const char *>(map.data), map.size);
	gst_buffer_unmap(buffer, &map);
	return bytes;
}

GstCaps *current_caps(GstHarness *h)
{
	return gst_pad_get_current_caps(h->sinkpad);
}

// The element registers the caps of every kind of picture it gives as its
// pad template, which is what it offers before it has read the platform's
// streams. Catches a template written out again that drifts from them.
TEST(SrcTemplate, IsEveryKindTheElementGives)
{
	GstElementFactory *factory = gst_element_factory_find("mirvosrc");
	ASSERT_NE(factory, nullptr);
	GstCaps *registered = nullptr;
	for (const GList *l = gst_element_factory_get_static_pad_templates(factory); l; l = l->next) {
		auto *pad_template = static_cast<GstStaticPadTemplate *>(l->data);
		if (g_str_equal(pad_template->name_template, "src"))
			registered = gst_static_pad_template_get_caps(pad_template);
	}
	gst_object_unref(factory);
	ASSERT_NE(registered, nullptr);
	GstCaps *expected = mirvo::gst::template_caps();
	gchar *text = gst_caps_to_string(registered);
	EXPECT_TRUE(gst_caps_is_strictly_equal(registered, expected)) << text;
	g_free(text);
	gst_caps_unref(expected);
	gst_caps_unref(registered);
}

// ---------------------------------------------------------------------------
// The negotiated caps decide the open command: the media type, the
// resolution and fps, sdk_format=Y800 for GRAY8, over the items of the chosen
// stream and of the `properties` setting. Catches caps that do not reach the
// daemon, a lost item, a wrong preference among the platform's streams, and
// a rate the daemon cannot take.

struct NegotiationCase {
	const char *name;
	std::vector<std::string> streams;  // the platform's stream list
	Settings settings;
	const char *sink_caps;  // nullptr: downstream takes anything
	const char *caps;       // what is negotiated
	const char *open;       // the open command, without its line feed
	MIRVO_PRINT_AS_NAME(NegotiationCase)
};

const NegotiationCase kNegotiationCases[] = {
	{"JpegOfThePlatformsList", kDefaultStreams, {}, "image/jpeg",
	 "image/jpeg, width=1280, height=720, framerate=15/1",
	 "OPEN video videocodec=jpeg&resolution=1280x720&fps=15"},
	{"SizeAndRateFromDownstream", kDefaultStreams, {},
	 "image/jpeg, width=320, height=240, framerate=10/1",
	 "image/jpeg, width=320, height=240, framerate=10/1",
	 "OPEN video videocodec=jpeg&resolution=320x240&fps=10"},
	{"H264ByteStreamAccessUnits", {"video/x-h264 resolution=320x180&fps=30"}, {}, "video/x-h264",
	 "video/x-h264, stream-format=byte-stream, alignment=au, width=320, height=180, "
	 "framerate=30/1",
	 "OPEN video videocodec=h264&resolution=320x180&fps=30"},
	{"Gray8FromDownstream", kDefaultStreams, {},
	 "video/x-raw, format=GRAY8, width=100, height=10, framerate=5/1",
	 "video/x-raw, format=GRAY8, width=100, height=10, framerate=5/1",
	 "OPEN video resolution=100x10&fps=5&videoformat=GRAY8"},
	{"Gray8OfThePlatformsList", kDefaultStreams, {}, "video/x-raw",
	 "video/x-raw, format=GRAY8, width=640, height=480, framerate=15/1",
	 "OPEN video resolution=640x480&fps=15&videoformat=GRAY8"},
	{"StreamByPositionKeepsItsItems",
	 {"image/jpeg resolution=1280x720&fps=15", "video/x-h264 bitrate=500&resolution=320x180&fps=25"},
	 {{"stream", "1"}}, nullptr,
	 "video/x-h264, stream-format=byte-stream, alignment=au, width=320, height=180, "
	 "framerate=25/1",
	 "OPEN video videocodec=h264&bitrate=500&resolution=320x180&fps=25"},
	{"StreamByProperties", kDefaultStreams,
	 {{"stream", "resolution=640x480&fps=15&sdk_format=Y800"}}, nullptr,
	 "video/x-raw, format=GRAY8, width=640, height=480, framerate=15/1",
	 "OPEN video resolution=640x480&fps=15&videoformat=GRAY8"},
	{"PropertiesAddItems", kDefaultStreams, {{"properties", "compression=30"}},
	 "image/jpeg, width=320, height=240, framerate=10/1",
	 "image/jpeg, width=320, height=240, framerate=10/1",
	 "OPEN video videocodec=jpeg&compression=30&resolution=320x240&fps=10"},
	{"PropertiesNarrowTheCaps", kDefaultStreams, {{"properties", "resolution=320x240"}},
	 "image/jpeg", "image/jpeg, width=320, height=240, framerate=15/1",
	 "OPEN video videocodec=jpeg&resolution=320x240&fps=15"},
	{"ListItemsKeptForItsCaps", {"image/jpeg quality=5&resolution=1280x720&fps=15"}, {},
	 "image/jpeg", "image/jpeg, width=1280, height=720, framerate=15/1",
	 "OPEN video videocodec=jpeg&quality=5&resolution=1280x720&fps=15"},
	{"ListItemsNotTakenForOtherCaps", {"image/jpeg quality=5&resolution=1280x720&fps=15"}, {},
	 "image/jpeg, width=320, height=240, framerate=10/1",
	 "image/jpeg, width=320, height=240, framerate=10/1",
	 "OPEN video videocodec=jpeg&resolution=320x240&fps=10"},
	{"PropertiesOverTheListsItems", {"image/jpeg quality=5&resolution=1280x720&fps=15"},
	 {{"properties", "quality=9&mode=day"}}, "image/jpeg",
	 "image/jpeg, width=1280, height=720, framerate=15/1",
	 "OPEN video videocodec=jpeg&quality=9&resolution=1280x720&fps=15&mode=day"},
	{"DefaultsWithoutAList", {}, {}, "image/jpeg",
	 "image/jpeg, width=640, height=480, framerate=30/1",
	 "OPEN video videocodec=jpeg&resolution=640x480&fps=30"},
	{"WholeRateWithinDownstreamsRange", kDefaultStreams, {},
	 "image/jpeg, width=320, height=240, framerate=[ 25/2, 27/2 ]",
	 "image/jpeg, width=320, height=240, framerate=13/1",
	 "OPEN video videocodec=jpeg&resolution=320x240&fps=13"},
};

class Negotiation : public SrcTest, public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(Negotiation, CapsReachTheOpenCommand)
{
	const NegotiationCase &c = GetParam();
	sim::CacheScript cache;
	cache.streams = c.streams;
	ASSERT_TRUE(services_.set_cache(cache));
	serve_what_is_asked();

	HarnessPtr h = harness(c.sink_caps, c.settings);
	gst_harness_play(h.get());
	BufferPtr buffer(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	GstCaps *caps = current_caps(h.get());
	GstCaps *expected = gst_caps_from_string(c.caps);
	EXPECT_TRUE(caps && gst_caps_is_equal(caps, expected))
		<< caps_text(caps) << "\nexpected " << caps_text(expected);
	gst_caps_unref(expected);
	if (caps)
		gst_caps_unref(caps);
	buffer.reset();
	h.reset();

	std::string received = first_session_bytes();
	std::string open = std::string(c.open) + "\n";
	EXPECT_EQ(received.substr(0, open.size()), open);
}

INSTANTIATE_TEST_SUITE_P(Src, Negotiation, ::testing::ValuesIn(kNegotiationCases), CaseName());

// Sizes that the platform's streams leave open are those of the resolution
// list of the channel the properties name (camera=N, else 1), each once, in
// the list's order, whatever its oddities (spaces, duplicates, entries of no
// size). Catches a size in downstream's range that the list does not have
// (which the daemon refuses), and another channel's list taken.

struct ListedSizeCase {
	const char *name;
	Settings settings;
	const char *sink_caps;
	const char *open;
	MIRVO_PRINT_AS_NAME(ListedSizeCase)
};

const ListedSizeCase kListedSizeCases[] = {
	{"JpegWithinAWidthRange", {}, "image/jpeg, width=[ 300, 400 ]",
	 "OPEN video videocodec=jpeg&resolution=360x640&fps=15"},
	{"Gray8OfTheNamedChannel", {{"properties", "camera=2"}},
	 "video/x-raw, format=GRAY8, width=[ 150, 250 ]",
	 "OPEN video camera=2&resolution=200x100&fps=30&videoformat=GRAY8"},
	{"H264OfAnySizeListed", {}, "video/x-h264, height=[ 1, 400 ]",
	 "OPEN video videocodec=h264&resolution=640x360&fps=30"},
};

class ListedSizes : public SrcTest, public ::testing::WithParamInterface<ListedSizeCase> {};

TEST_P(ListedSizes, OfferedSizesAreTheListedOnes)
{
	const ListedSizeCase &c = GetParam();
	g_setenv("MIRVO_SIM_RESOLUTIONS_1_3", " 1920x1080,360x640 ,bogus,0x5,640x360,360x640", TRUE);
	g_setenv("MIRVO_SIM_RESOLUTIONS_2_3", "200x100,1920x1080", TRUE);
	serve_what_is_asked();
	HarnessPtr h = harness(c.sink_caps, c.settings);
	gst_harness_play(h.get());
	ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	h.reset();
	std::string open = std::string(c.open) + "\n";
	EXPECT_EQ(first_session_bytes().substr(0, open.size()), open);
}

INSTANTIATE_TEST_SUITE_P(Src, ListedSizes, ::testing::ValuesIn(kListedSizeCases), CaseName());

// The daemon serves whole frames a second only: a downstream that takes only
// 25/2 gets no stream at another rate under caps that say 12.5, but a
// negotiation error. Catches a rate rounded behind the caps' back.
TEST_F(SrcTest, FractionalRateIsNotServed)
{
	serve_what_is_asked();
	HarnessPtr h = harness("image/jpeg, width=320, height=240, framerate=25/2");
	gst_element_set_state(h->element, GST_STATE_PLAYING);
	Posted posted = next_posted(bus_.get(), GST_MESSAGE_ERROR);
	EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
	EXPECT_NE(posted.debug.find("not-negotiated"), std::string::npos) << posted.debug;
	gst_element_set_state(h->element, GST_STATE_NULL);
	EXPECT_EQ(daemon_->sessions_accepted(), 0u);
}

// ---------------------------------------------------------------------------
// A camera of two channels: channel 1 at up to 30 fps, channel 2 at up to
// 15 with a resolution list of its own, and the platform's streams of
// channel 1 and one of channel 2 listed at 30 fps. The caps are those of the
// channel a stream comes from (camera=N, else 1): its rates and its sizes,
// in every caps query and fixation.

const std::vector<std::string> kTwoChannelStreams = {
	"image/jpeg resolution=1280x720&fps=15",
	"video/x-h264 resolution=1920x1080&fps=30",
	"video/x-raw-yuv resolution=640x480&fps=15&sdk_format=Y800",
	"image/jpeg camera=2&resolution=800x600&fps=30",
};

class TwoChannels : public SrcTest {
protected:
	void SetUp() override
	{
		SrcTest::SetUp();
		g_setenv("MIRVO_SIM_RESOLUTIONS_1_3", "1920x1080,1280x720,640x480", TRUE);
		g_setenv("MIRVO_SIM_RESOLUTIONS_2_3", "800x600,640x480", TRUE);
		sim::ControlScript image_control;
		image_control.framerates = {{0, 30000}, {1, 15000}};  // objects count from 0
		ASSERT_TRUE(services_.set_image_control(image_control));
		sim::CacheScript cache;
		cache.streams = kTwoChannelStreams;
		ASSERT_TRUE(services_.set_cache(cache));
	}
};

struct ChannelCase {
	const char *name;
	Settings settings;
	const char *sink_caps;
	const char *caps;  // what is negotiated; nullptr: nothing
	const char *open;  // with no caps: the error posted; nullptr: not negotiated
	MIRVO_PRINT_AS_NAME(ChannelCase)
};

const ChannelCase kChannelCases[] = {
	{"NamedChannelsMaximumRate", {{"properties", "camera=2"}}, "image/jpeg, framerate=30/1",
	 nullptr, nullptr},
	{"OtherChannelsSize", {{"properties", "camera=2"}}, "image/jpeg, width=1920, height=1080",
	 nullptr, nullptr},
	{"NamedChannelsSizeAndRate", {{"properties", "camera=2"}}, "image/jpeg, width=640, height=480",
	 "image/jpeg, width=640, height=480, framerate=15/1",
	 "OPEN video videocodec=jpeg&camera=2&resolution=640x480&fps=15"},
	{"PlatformStreamMovedToAChannelWithoutItsSize",
	 {{"stream", "0"}, {"properties", "camera=2"}}, "image/jpeg", nullptr,
	 "The camera's stream \"0\" (image/jpeg resolution=1280x720&fps=15&camera=2) is of a size "
	 "that channel 2 does not list."},
	{"PlatformStreamAboveItsChannelsMaximum",
	 {{"stream", "camera=2&resolution=800x600&fps=30"}}, "image/jpeg",
	 "image/jpeg, width=800, height=600, framerate=15/1",
	 "OPEN video videocodec=jpeg&camera=2&resolution=800x600&fps=15"},
	// An open rate fixates to the platform stream's size, not the list's first.
	{"OpenRateTakesThePlatformStreamsSize", {}, "image/jpeg, framerate=[ 20/1, 30/1 ]",
	 "image/jpeg, width=1280, height=720, framerate=20/1",
	 "OPEN video videocodec=jpeg&resolution=1280x720&fps=20"},
};

class ChannelCaps : public TwoChannels, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelCaps, AreTheStreamsChannels)
{
	const ChannelCase &c = GetParam();
	serve_what_is_asked();
	HarnessPtr h = harness(c.sink_caps, c.settings);
	if (!c.caps) {
		gst_element_set_state(h->element, GST_STATE_PLAYING);
		Posted posted = next_posted(bus_.get(), GST_MESSAGE_ERROR);
		EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
		if (c.open)
			EXPECT_EQ(posted.text, c.open);
		else
			EXPECT_NE(posted.debug.find("not-negotiated"), std::string::npos) << posted.debug;
		gst_element_set_state(h->element, GST_STATE_NULL);
		EXPECT_EQ(daemon_->sessions_accepted(), 0u);
		return;
	}
	gst_harness_play(h.get());
	ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	GstCaps *caps = current_caps(h.get());
	GstCaps *expected = gst_caps_from_string(c.caps);
	EXPECT_TRUE(caps && gst_caps_is_equal(caps, expected))
		<< caps_text(caps) << "\nexpected " << caps_text(expected);
	gst_caps_unref(expected);
	if (caps)
		gst_caps_unref(caps);
	h.reset();
	std::string open = std::string(c.open) + "\n";
	EXPECT_EQ(first_session_bytes().substr(0, open.size()), open);
}

INSTANTIATE_TEST_SUITE_P(Src, ChannelCaps, ::testing::ValuesIn(kChannelCases), CaseName());

// The sizes of the structures of `kind` in `caps`, in order, and the highest
// rate any of them takes.
std::vector<std::string> sizes_of(GstCaps *caps, const char *kind, double *highest)
{
	std::vector<std::string> sizes;
	*highest = 0;
	for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
		const GstStructure *s = gst_caps_get_structure(caps, i);
		if (!gst_structure_has_name(s, kind))
			continue;
		int width = 0, height = 0;
		if (gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height))
			sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
		else
			sizes.push_back("any");
		const GValue *rate = gst_structure_get_value(s, "framerate");
		auto take = [highest](const GValue *fraction) {
			double fps = double(gst_value_get_fraction_numerator(fraction)) /
			             gst_value_get_fraction_denominator(fraction);
			*highest = std::max(*highest, fps);
		};
		if (rate && GST_VALUE_HOLDS_LIST(rate)) {
			for (guint n = 0; n < gst_value_list_get_size(rate); ++n)
				take(gst_value_list_get_value(rate, n));
		} else if (rate && GST_VALUE_HOLDS_FRACTION_RANGE(rate)) {
			take(gst_value_get_fraction_range_max(rate));
		} else if (rate && GST_VALUE_HOLDS_FRACTION(rate)) {
			take(rate);
		}
	}
	return sizes;
}

// In READY the caps query answers the camera's modes, what PAUSED then
// negotiates: the platform's streams and the sizes of the channel's list at
// its rates, for the settings as they are (changed in READY too). Catches
// the template answered in READY (any size, any rate), and caps that do not
// follow a change of the properties.
TEST_F(TwoChannels, CapsInReadyAreTheCamerasModes)
{
	serve_what_is_asked();
	HarnessPtr h = harness("image/jpeg");
	ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
	GstPad *src = gst_element_get_static_pad(h->element, "src");

	struct Modes {
		const char *properties;
		std::vector<std::string> jpeg_sizes;
		double highest;
	};
	const Modes kModes[] = {
		// Channel 1's stream, channel 2's at its maximum, channel 1's list.
		{nullptr, {"1280x720", "800x600", "1920x1080", "1280x720", "640x480"}, 30},
		{"camera=2", {"800x600", "800x600", "640x480"}, 15},
	};
	GstCaps *ready = nullptr;
	for (const Modes &modes : kModes) {
		SCOPED_TRACE(modes.properties ? modes.properties : "no properties");
		g_object_set(h->element, "properties", modes.properties, nullptr);
		gst_clear_caps(&ready);
		ready = gst_pad_query_caps(src, nullptr);
		double highest = 0;
		EXPECT_EQ(sizes_of(ready, "image/jpeg", &highest), modes.jpeg_sizes) << caps_text(ready);
		EXPECT_EQ(highest, modes.highest);
	}
	gst_object_unref(src);

	gst_harness_play(h.get());
	ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	GstCaps *negotiated = current_caps(h.get());
	ASSERT_NE(negotiated, nullptr);
	EXPECT_TRUE(gst_caps_is_subset(negotiated, ready))
		<< caps_text(negotiated) << "\nnot in " << caps_text(ready);
	gst_caps_unref(negotiated);
	gst_caps_unref(ready);
}

// A platform service that has hung (image control takes the framerate
// read and never answers) holds the change to READY up for the element's
// bound on each query (5 s), not GLib's 25 s: the change succeeds, and the
// channel's rates are those of a camera that does not say its maximum.
// Catches queries made without a bound.
TEST_F(TwoChannels, HungServiceHoldsTheChangeToReadyUpNoLonger)
{
	sim::ControlScript hung;
	hung.fault.stall = true;
	ASSERT_TRUE(services_.set_image_control(hung));
	HarnessPtr h = harness("image/jpeg");
	const auto started = std::chrono::steady_clock::now();
	EXPECT_EQ(gst_element_set_state(h->element, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
	EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
	GstPad *src = gst_element_get_static_pad(h->element, "src");
	GstCaps *ready = gst_pad_query_caps(src, nullptr);
	gst_object_unref(src);
	double highest = 0;
	EXPECT_FALSE(sizes_of(ready, "image/jpeg", &highest).empty()) << caps_text(ready);
	EXPECT_EQ(highest, 60) << caps_text(ready);
	gst_caps_unref(ready);
	gst_element_set_state(h->element, GST_STATE_NULL);
}

// ---------------------------------------------------------------------------
// With reconnect, a first open that finds no daemon, or a daemon that
// refuses, is tried again as a later one is (a warning each time, the same
// back-off), and the stream starts once the daemon serves it, 2 s on.
// Catches a change to PAUSED that fails at once although reconnect is set.

enum class Absent { kNoDaemon, kRefusing };

struct FirstOpenCase {
	const char *name;
	Absent absent;
	MIRVO_PRINT_AS_NAME(FirstOpenCase)
};

const FirstOpenCase kFirstOpenCases[] = {
	{"NoDaemon", Absent::kNoDaemon},
	{"DaemonRefuses", Absent::kRefusing},
};

class FirstOpen : public SrcTest, public ::testing::WithParamInterface<FirstOpenCase> {};

TEST_P(FirstOpen, WaitsForTheDaemonWithReconnect)
{
	const FirstOpenCase &c = GetParam();
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	auto refusing = std::make_shared<std::atomic<bool>>(true);
	auto choose = [refusing, format](const std::string &) {
		sim::SessionScript script;
		script.pull = sim::frames(sim::FrameSource(format).messages());
		if (*refusing)
			script.open = sim::reply(std::string("NO").append(14, ' '));
		return script;
	};
	daemon_->choose_scripts(choose);
	const std::string path = daemon_->path();
	if (c.absent == Absent::kNoDaemon)
		daemon_->stop();

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1",
	                       {{"reconnect", "true"}});
	const auto started = std::chrono::steady_clock::now();
	EXPECT_NE(gst_element_set_state(h->element, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
	const auto types = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);
	for (unsigned retry_ms : {100, 200}) {
		Posted posted = next_posted(bus_.get(), types);
		EXPECT_EQ(posted.type, GST_MESSAGE_WARNING) << posted.text;
		EXPECT_EQ(posted.text, "Could not open the camera stream image/jpeg "
		                       "resolution=64x48&fps=30; trying again in " +
		                           std::to_string(retry_ms) + " ms.");
	}

	std::this_thread::sleep_until(started + 2s);
	if (c.absent == Absent::kNoDaemon) {
		daemon_ = std::make_unique<sim::FakeDaemon>(path);
		ASSERT_TRUE(daemon_->start());
		daemon_->choose_scripts(choose);
	}
	*refusing = false;
	BufferPtr buffer(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
	// Warnings only, no error, all along.
	for (Posted posted = next_posted(bus_.get(), types, 0); posted.type != GST_MESSAGE_UNKNOWN;
	     posted = next_posted(bus_.get(), types, 0))
		EXPECT_EQ(posted.type, GST_MESSAGE_WARNING) << posted.text;
}

INSTANTIATE_TEST_SUITE_P(Src, FirstOpen, ::testing::ValuesIn(kFirstOpenCases), CaseName());

// ---------------------------------------------------------------------------
// GRAY8 buffers hold the daemon's Y800 pictures row by row. Where downstream
// reads GstVideoMeta the rows stay where the library put them, 16 bytes
// apart at least, and the meta gives that stride; otherwise they are at
// GStreamer's default stride. Catches a stride that the meta does not
// describe, rows read at the wrong distance, and a stale or repeated frame.

struct Gray8Case {
	const char *name;
	unsigned width, height;
	bool video_meta;  // downstream reads GstVideoMeta
	unsigned stride;  // where the rows are in the buffer
	MIRVO_PRINT_AS_NAME(Gray8Case)
};

const Gray8Case kGray8Cases[] = {
	{"OddWidthWithVideoMeta", 100, 10, true, 112},
	{"OddWidthWithoutVideoMeta", 100, 10, false, 100},
	{"NarrowWithoutVideoMeta", 50, 4, false, 52},
	{"AlignedWidthWithVideoMeta", 320, 24, true, 320},
	{"AlignedWidthWithoutVideoMeta", 320, 24, false, 320},
	{"OnePixelWithVideoMeta", 1, 1, true, 16},
	{"OnePixelWithoutVideoMeta", 1, 1, false, 4},
};

class Gray8 : public SrcTest, public ::testing::WithParamInterface<Gray8Case> {};

TEST_P(Gray8, RowsAtTheDescribedStride)
{
	const Gray8Case &c = GetParam();
	serve_what_is_asked();
	std::string sink_caps = "video/x-raw, format=GRAY8, width=" + std::to_string(c.width) +
	                        ", height=" + std::to_string(c.height) + ", framerate=30/1";
	HarnessPtr h = harness(sink_caps.c_str());
	if (c.video_meta)
		gst_harness_add_propose_allocation_meta(h.get(), GST_VIDEO_META_API_TYPE, nullptr);
	gst_harness_play(h.get());

	for (uint32_t n = 0; n < 3; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		GstVideoMeta *meta = gst_buffer_get_video_meta(buffer.get());
		if (c.video_meta) {
			ASSERT_NE(meta, nullptr);
		}
		if (meta) {
			EXPECT_EQ(meta->format, GST_VIDEO_FORMAT_GRAY8);
			EXPECT_EQ(meta->width, c.width);
			EXPECT_EQ(meta->height, c.height);
			EXPECT_EQ(meta->stride[0], int(c.stride));
			EXPECT_EQ(meta->offset[0], 0u);
		}
		std::string bytes = bytes_of(buffer.get());
		ASSERT_GE(bytes.size(), std::size_t(c.stride) * c.height);
		std::size_t wrong = 0;
		for (uint32_t y = 0; y < c.height; ++y)
			for (uint32_t x = 0; x < c.width; ++x)
				wrong += uint8_t(bytes[y * c.stride + x]) != sim::y800_pixel(x, y, n);
		EXPECT_EQ(wrong, 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(Src, Gray8, ::testing::ValuesIn(kGray8Cases), CaseName());

// Where downstream reads GstVideoMeta, the buffer is the frame's own
// memory: 16-byte aligned, as the library allocates aligned frames. Catches a
// copy into memory of GStreamer's.
TEST_F(SrcTest, Gray8WithVideoMetaWrapsTheFrame)
{
	serve_what_is_asked();
	HarnessPtr h = harness("video/x-raw, format=GRAY8, width=100, height=10, framerate=30/1");
	gst_harness_add_propose_allocation_meta(h.get(), GST_VIDEO_META_API_TYPE, nullptr);
	gst_harness_play(h.get());
	for (int n = 0; n < 3; ++n) {
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		ASSERT_EQ(gst_buffer_n_memory(buffer.get()), 1u);
		GstMemory *memory = gst_buffer_peek_memory(buffer.get(), 0);
		EXPECT_TRUE(GST_MEMORY_IS_READONLY(memory));
		GstMapInfo map;
		ASSERT_TRUE(gst_buffer_map(buffer.get(), &map, GST_MAP_READ));
		EXPECT_EQ(reinterpret_cast<uintptr_t>(map.data) % 16, 0u);
		EXPECT_EQ(map.size, 112u * 10u);
		gst_buffer_unmap(buffer.get(), &map);
	}
}

// A daemon that gives GRAY8 frames of another size than asked: the caps
// follow the frames where downstream takes the size, and the element stops
// with an error where it does not. Catches rows laid out by the wrong size.

struct FrameSizeCase {
	const char *name;
	const char *sink_caps;
	bool follows;
	MIRVO_PRINT_AS_NAME(FrameSizeCase)
};

const FrameSizeCase kFrameSizeCases[] = {
	{"DownstreamTakesIt", "video/x-raw, format=GRAY8, width=[ 1, 100 ], height=[ 1, 100 ]", true},
	{"DownstreamRefusesIt", "video/x-raw, format=GRAY8, width=100, height=100", false},
};

class FrameSize : public SrcTest, public ::testing::WithParamInterface<FrameSizeCase> {};

TEST_P(FrameSize, Gray8CapsFollowTheFrames)
{
	const FrameSizeCase &c = GetParam();
	sim::FrameFormat format;
	format.codec = sim::Codec::Y800;
	format.width = 24;
	format.height = 4;
	sim::SessionScript script;
	script.pull = sim::frames(sim::FrameSource(format).messages());
	daemon_->set_script(script);

	HarnessPtr h = harness(c.sink_caps);
	gst_harness_play(h.get());
	if (!c.follows) {
		Posted posted =
			next_posted(bus_.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
		EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
		EXPECT_EQ(posted.domain, GST_CORE_ERROR);
		EXPECT_EQ(posted.code, GST_CORE_ERROR_NEGOTIATION);
		EXPECT_EQ(posted.text, "The camera gives frames of 24x4, which downstream does not take.");
		return;
	}
	for (uint32_t n = 0; n < 2; ++n) {
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		EXPECT_TRUE(bytes_of(buffer.get()) == sim::y800_image(24, 4, n));
	}
	GstCaps *caps = current_caps(h.get());
	GstCaps *expected =
		gst_caps_from_string("video/x-raw, format=GRAY8, width=24, height=4, framerate=15/1");
	EXPECT_TRUE(caps && gst_caps_is_equal(caps, expected)) << caps_text(caps);
	gst_caps_unref(expected);
	if (caps)
		gst_caps_unref(caps);
}

INSTANTIATE_TEST_SUITE_P(Src, FrameSize, ::testing::ValuesIn(kFrameSizeCases), CaseName());

// ---------------------------------------------------------------------------
// JPEG and H.264 buffers are the daemon's payloads byte for byte, one frame
// each; the JPEG pictures decode to the asked size and the daemon's pattern.
// Catches a cut or merged payload and caps of another size than the frames.

struct CompressedCase {
	const char *name;
	sim::Codec codec;
	const char *sink_caps;
	MIRVO_PRINT_AS_NAME(CompressedCase)
};

const CompressedCase kCompressedCases[] = {
	{"Jpeg", sim::Codec::Jpeg, "image/jpeg, width=320, height=240, framerate=30/1"},
	{"H264", sim::Codec::H264, "video/x-h264, width=320, height=240, framerate=30/1"},
};

class Compressed : public SrcTest, public ::testing::WithParamInterface<CompressedCase> {};

// Decodes `jpeg` and compares a few pixels with the daemon's pattern of frame n.
void expect_pattern(const std::string &jpeg, uint32_t n)
{
	jpeg_decompress_struct cinfo{};
	jpeg_error_mgr jerr{};
	cinfo.err = jpeg_std_error(&jerr);
	jpeg_create_decompress(&cinfo);
	jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(jpeg.data()), jpeg.size());
	ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
	jpeg_start_decompress(&cinfo);
	EXPECT_EQ(cinfo.output_width, 320u);
	EXPECT_EQ(cinfo.output_height, 240u);
	std::vector<unsigned char> row(cinfo.output_width * cinfo.output_components);
	while (cinfo.output_scanline < cinfo.output_height) {
		JSAMPROW rows[1] = {row.data()};
		uint32_t y = cinfo.output_scanline;
		jpeg_read_scanlines(&cinfo, rows, 1);
		if (cinfo.output_components != 3)
			continue;
		// Middles of bars (40 pixels wide, 4 further left each frame) and
		// of the shading's 64-row ramps, away from edges that JPEG blurs.
		if (y % 64 != 20)
			continue;
		for (uint32_t x : {20u - 4 * n, 100u - 4 * n, 220u - 4 * n}) {
			uint8_t expected[3];
			sim::pattern_rgb(x, y, n, expected);
			for (int ch = 0; ch < 3; ++ch)
				EXPECT_NEAR(row[x * 3 + ch], expected[ch], 12)
					<< "x " << x << " y " << y << " channel " << ch;
		}
	}
	jpeg_finish_decompress(&cinfo);
	jpeg_destroy_decompress(&cinfo);
}

TEST_P(Compressed, BuffersAreTheDaemonsPayloads)
{
	const CompressedCase &c = GetParam();
	serve_what_is_asked();
	HarnessPtr h = harness(c.sink_caps);
	gst_harness_play(h.get());

	sim::FrameFormat format;
	format.codec = c.codec;
	format.width = 320;
	format.height = 240;
	sim::FrameSource sent(format);
	for (uint32_t n = 0; n < 3; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		std::string bytes = bytes_of(buffer.get());
		EXPECT_TRUE(bytes == sent.frame(n).payload) << bytes.size() << " bytes";
		if (c.codec == sim::Codec::Jpeg)
			expect_pattern(bytes, n);
		else
			EXPECT_EQ(bytes.compare(0, 4, std::string("\0\0\0\1", 4)), 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Src, Compressed, ::testing::ValuesIn(kCompressedCases), CaseName());

// ---------------------------------------------------------------------------
// Live timing: each buffer carries the running time at which its frame came,
// a frame's duration, its sequence number, and the daemon's own timestamp
// (microseconds) in a reference timestamp meta in nanoseconds, as a
// GstClockTime; only the first is a discont; the latency is one frame.
// Catches buffers without time, stamps that go back, and a daemon timestamp
// lost or in the wrong unit.
TEST_F(SrcTest, BuffersCarryRunningTimeAndTheDaemonsTimestamp)
{
	serve_what_is_asked(5000);
	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=25/1");
	gst_harness_use_systemclock(h.get());
	gst_harness_play(h.get());

	GstCaps *reference = gst_caps_new_empty_simple("timestamp/x-mirvo-daemon");
	GstClockTime previous = GST_CLOCK_TIME_NONE;
	for (uint64_t n = 0; n < 4; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		GstClock *clock = gst_element_get_clock(h->element);
		ASSERT_NE(clock, nullptr);
		GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(h->element);
		gst_object_unref(clock);

		GstClockTime pts = GST_BUFFER_PTS(buffer.get());
		ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
		EXPECT_LE(pts, running);
		if (GST_CLOCK_TIME_IS_VALID(previous)) {
			EXPECT_GT(pts, previous);
		}
		previous = pts;
		EXPECT_EQ(GST_BUFFER_DURATION(buffer.get()), GST_SECOND / 25);
		EXPECT_EQ(GST_BUFFER_OFFSET(buffer.get()), n);
		EXPECT_EQ(GST_BUFFER_OFFSET_END(buffer.get()), n + 1);
		EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT), n == 0);

		GstReferenceTimestampMeta *meta =
			gst_buffer_get_reference_timestamp_meta(buffer.get(), reference);
		ASSERT_NE(meta, nullptr);
		EXPECT_EQ(meta->timestamp, (5000u + n * 40000u) * GST_USECOND);
	}
	gst_caps_unref(reference);
	EXPECT_EQ(gst_harness_query_latency(h.get()), GST_SECOND / 25);
}

// Frames come late by differing amounts; their stamps are the daemon's
// capture times on the pipeline clock, a frame interval apart whatever the
// delay, and the latency leaves downstream room to wait. Catches buffers
// stamped with their arrival, which carries the delivery's jitter, and a
// maximum latency that makes a synchronising sink ask for queues.
TEST_F(SrcTest, PtsFollowTheDaemonsCaptureTimes)
{
	constexpr int64_t kPeriodUs = 200000;  // 5 fps
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::FrameSource source(format);
	auto start = std::make_shared<int64_t>(0);
	const uint64_t first_timestamp = 7000000;
	sim::SessionScript script;
	script.pull = sim::frames([source, start, first_timestamp](uint32_t n) {
		// Captured n periods after the first frame was asked for, sent 100
		// to 300 ms later (the first at once). The element maps the stamps
		// from the first frame's arrival, and takes the arrival for a frame
		// whose stamp maps later than it: the least delay leaves the first
		// frame 100 ms to get through the element, also under valgrind.
		if (n == 0)
			*start = g_get_monotonic_time();
		int64_t delay = n == 0 ? 0 : 100000 * (1 + (n * 7) % 3);
		int64_t due = *start + n * kPeriodUs + delay;
		int64_t now = g_get_monotonic_time();
		if (due > now)
			g_usleep(gulong(due - now));
		sim::Frame frame = source.frame(n);
		frame.timestamp = first_timestamp + n * kPeriodUs;
		return frame.message();
	});
	daemon_->set_script(script);

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=5/1");
	gst_harness_use_systemclock(h.get());
	gst_harness_play(h.get());
	GstClockTime first = GST_CLOCK_TIME_NONE;
	for (uint64_t n = 0; n < 6; ++n) {
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		GstClockTime pts = GST_BUFFER_PTS(buffer.get());
		ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
		if (n == 0)
			first = pts;
		EXPECT_EQ(pts - first, n * kPeriodUs * GST_USECOND) << "frame " << n;
	}
	GstQuery *query = gst_query_new_latency();
	ASSERT_TRUE(gst_pad_peer_query(h->sinkpad, query));
	gboolean live = FALSE;
	GstClockTime min = 0, max = 0;
	gst_query_parse_latency(query, &live, &min, &max);
	gst_query_unref(query);
	EXPECT_TRUE(live);
	EXPECT_EQ(min, GST_SECOND / 5);
	EXPECT_TRUE(!GST_CLOCK_TIME_IS_VALID(max) || max >= min + 20 * GST_MSECOND);
}

// After a pause the frame asked for before it, captured then, is not passed
// on as new: the first buffer is a frame captured after streaming went on,
// marked as a discontinuity. Catches a stale first picture stamped as new.
TEST_F(SrcTest, ResumingDropsTheFrameOfBeforeThePause)
{
	constexpr int64_t kPeriodUs = 40000;
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::FrameSource source(format);
	auto due = std::make_shared<int64_t>(g_get_monotonic_time());
	sim::SessionScript script;
	script.pull = sim::frames([source, due](uint32_t n) {
		// Paced at 25 fps, each stamped with the time it is sent.
		int64_t now = g_get_monotonic_time();
		if (*due > now)
			g_usleep(gulong(*due - now));
		*due = std::max(*due + kPeriodUs, g_get_monotonic_time());
		sim::Frame frame = source.frame(n);
		frame.timestamp = uint64_t(g_get_real_time());
		return frame.message();
	});
	daemon_->set_script(script);

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=25/1");
	gst_harness_use_systemclock(h.get());
	gst_harness_play(h.get());
	for (int n = 0; n < 3; ++n)
		ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	gst_element_set_state(h->element, GST_STATE_PAUSED);
	ASSERT_NE(gst_element_get_state(h->element, nullptr, nullptr, GST_CLOCK_TIME_NONE),
	          GST_STATE_CHANGE_FAILURE);
	std::this_thread::sleep_for(500ms);
	while (GstBuffer *queued = gst_harness_try_pull(h.get()))
		gst_buffer_unref(queued);
	const uint64_t resumed = uint64_t(g_get_real_time());
	gst_element_set_state(h->element, GST_STATE_PLAYING);

	BufferPtr buffer(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
	GstCaps *reference = gst_caps_new_empty_simple("timestamp/x-mirvo-daemon");
	GstReferenceTimestampMeta *meta =
		gst_buffer_get_reference_timestamp_meta(buffer.get(), reference);
	gst_caps_unref(reference);
	ASSERT_NE(meta, nullptr);
	// Sent at most a frame interval before the resume (plus scheduling).
	const uint64_t captured = meta->timestamp / GST_USECOND;
	EXPECT_GE(captured + 2 * kPeriodUs, resumed)
		<< "captured " << (int64_t(resumed) - int64_t(captured)) / 1000
		<< " ms before streaming went on";
	buffer.reset(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
}

// ---------------------------------------------------------------------------
// Starting and stopping many times, with fresh elements and with one element
// taken back to NULL and to PLAYING again: every session ends, and no
// descriptor stays open. Catches a stream left open
// on stop or when the element goes, and a poll set that keeps descriptors.
TEST_F(SrcTest, StartStopCyclesLeaveNothingBehind)
{
	serve_what_is_asked();
	const char *caps = "image/jpeg, width=64, height=48, framerate=30/1";
	{
		// GStreamer opens a few descriptors of its own the first time round.
		HarnessPtr warm = harness(caps, {}, false);
		gst_harness_play(warm.get());
		BufferPtr(gst_harness_pull(warm.get()));
	}
	ASSERT_TRUE(daemon_->wait_sessions(1));
	int before = steady_descriptor_count();

	constexpr int kElements = 10, kCyclesEach = 5;
	for (int e = 0; e < kElements; ++e) {
		// Without a bus: messages kept on it would keep the element.
		HarnessPtr h = harness(caps, {}, false);
		for (int cycle = 0; cycle < kCyclesEach; ++cycle) {
			gst_harness_play(h.get());
			BufferPtr buffer(gst_harness_pull(h.get()));
			ASSERT_NE(buffer, nullptr) << "element " << e << " cycle " << cycle;
			buffer.reset();
			ASSERT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
			// Buffers of this cycle still queued must not count for the next.
			while (GstBuffer *queued = gst_harness_try_pull(h.get()))
				gst_buffer_unref(queued);
		}
	}
	// Every session has ended: the element closed its socket.
	const std::size_t sessions = 1 + kElements * kCyclesEach;
	ASSERT_TRUE(daemon_->wait_sessions(sessions)) << daemon_->sessions_accepted() << " accepted, " << daemon_->sessions().size() << " ended";
	EXPECT_EQ(daemon_->sessions_accepted(), sessions);
	// The platform handles close their connections on GLib's D-Bus thread.
	EXPECT_EQ(settled_descriptor_count(before), before);
}

// ---------------------------------------------------------------------------
// A state change or a flush while the daemon is slow to send a frame ends the
// wait at once; after PAUSED the stream goes on with the frame asked for. Catches a stop that waits for the
// daemon, and a wait that cannot be interrupted.

enum class Interruption { kToNull, kToPaused, kFlush };

struct StallCase {
	const char *name;
	Interruption how;
	// The daemon stalls within the first frame message, not before it: the
	// wait is bounded then, and the stop reports nothing.
	bool inside_message;
	MIRVO_PRINT_AS_NAME(StallCase)
};

const StallCase kStallCases[] = {
	{"ToNull", Interruption::kToNull, false},
	{"ToPaused", Interruption::kToPaused, false},
	{"FlushStartAndStop", Interruption::kFlush, false},
	{"InsideAFrameToNull", Interruption::kToNull, true},
};

class Stall : public SrcTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, InterruptsTheWaitForAFrame)
{
	const StallCase &c = GetParam();
	// The first frame is held back until the test lets it go (or, should the
	// element never return, until well after the bound).
	auto asked = std::make_shared<std::promise<void>>();
	auto go = std::make_shared<std::promise<void>>();
	std::shared_future<void> released = go->get_future().share();
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::FrameSource source(format);
	sim::SessionScript script;
	script.pull = sim::frames([asked, released, source, inside = c.inside_message](uint32_t n) {
		if (n == 0) {
			asked->set_value();
			if (!inside)
				released.wait_for(kHangBound * 3);
		}
		return source.frame(n).message();
	});
	if (c.inside_message)
		script.delivery = sim::stall_at({{0, 30, kHangBound * 3}});
	daemon_->set_script(script);

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1");
	gst_harness_play(h.get());
	ASSERT_EQ(asked->get_future().wait_for(kHangBound), std::future_status::ready);
	std::this_thread::sleep_for(50ms);  // into the wait

	auto started = std::chrono::steady_clock::now();
	switch (c.how) {
	case Interruption::kToNull:
		EXPECT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
		break;
	case Interruption::kToPaused:
		gst_element_set_state(h->element, GST_STATE_PAUSED);
		EXPECT_NE(gst_element_get_state(h->element, nullptr, nullptr, GST_CLOCK_TIME_NONE),
		          GST_STATE_CHANGE_FAILURE);
		break;
	case Interruption::kFlush:
		// What a flushing seek does upstream of a live source, which takes
		// no seek itself.
		EXPECT_TRUE(gst_harness_push_upstream_event(h.get(), gst_event_new_flush_start()));
		{
			// Held by the streaming thread until it has left the wait.
			GstPad *pad = gst_element_get_static_pad(h->element, "src");
			GST_PAD_STREAM_LOCK(pad);
			GST_PAD_STREAM_UNLOCK(pad);
			gst_object_unref(pad);
		}
		break;
	}
	auto took = std::chrono::steady_clock::now() - started;
	EXPECT_LT(took, kHangBound);
	go->set_value();
	GstMessage *error = gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR);
	EXPECT_EQ(error, nullptr) << "the stop posted an error";
	if (error)
		gst_message_unref(error);

	if (c.how == Interruption::kToNull)
		return;
	if (c.how == Interruption::kFlush) {
		EXPECT_TRUE(gst_harness_push_upstream_event(h.get(), gst_event_new_flush_stop(TRUE)));
		return;
	}
	gst_element_set_state(h->element, GST_STATE_PLAYING);
	BufferPtr buffer(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(bytes_of(buffer.get()) == source.frame(0).payload) << "not the frame asked for";
	buffer.reset(gst_harness_pull(h.get()));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(bytes_of(buffer.get()) == source.frame(1).payload);
}

INSTANTIATE_TEST_SUITE_P(Src, Stall, ::testing::ValuesIn(kStallCases), CaseName());

// Going to NULL ends the library's own bounded waits too: an open that the
// daemon leaves unanswered (a reopen after a failure) and a frame that
// trickles in. The library's time-outs (5 s and 2 s) are far beyond the
// bound. Catches a stop that waits for them to run out.

enum class Waiting { kOpen, kFrameMessage };

struct StopCase {
	const char *name;
	Waiting waiting;
	MIRVO_PRINT_AS_NAME(StopCase)
};

const StopCase kStopCases[] = {
	{"WhileAnOpenIsUnanswered", Waiting::kOpen},
	{"WhileAFrameTrickles", Waiting::kFrameMessage},
};

class StopLatency : public SrcTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopLatency, StopEndsTheLibrarysWaits)
{
	const StopCase &c = GetParam();
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	auto opens = std::make_shared<std::atomic<int>>(0);
	sim::SessionScript script;
	script.pull = sim::frames(sim::FrameSource(format).messages());
	// Waiting in the open: the first session is cut inside its first frame
	// and the reopen that follows is never answered. Else each session
	// stalls inside its first frame.
	daemon_->choose_scripts([opens, script, waiting = c.waiting](const std::string &) {
		const bool first = opens->fetch_add(1) == 0;
		sim::SessionScript session = script;
		if (waiting != Waiting::kOpen)
			session.delivery = sim::stall_at({{0, 30, kHangBound * 3}});
		else if (first)
			session.delivery = sim::hang_up_after(30);
		else
			session.open = sim::reply_after(kHangBound * 3, sim::ok_reply());
		return session;
	});

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1",
	                       {{"reconnect", "true"}});
	gst_harness_play(h.get());
	const int wanted = c.waiting == Waiting::kOpen ? 2 : 1;
	for (auto waited = 0ms; *opens < wanted && waited < kHangBound; waited += 10ms)
		std::this_thread::sleep_for(10ms);
	ASSERT_EQ(*opens, wanted);
	std::this_thread::sleep_for(200ms);  // into the wait

	auto started = std::chrono::steady_clock::now();
	EXPECT_EQ(gst_element_set_state(h->element, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
	auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now() - started);
	EXPECT_LT(took, 1000ms);
	RecordProperty("stop_ms", int(took.count()));
	Posted posted = next_posted(bus_.get(), GST_MESSAGE_ERROR, 0);
	EXPECT_EQ(posted.type, GST_MESSAGE_UNKNOWN) << posted.text;
}

INSTANTIATE_TEST_SUITE_P(Src, StopLatency, ::testing::ValuesIn(kStopCases), CaseName());

// ---------------------------------------------------------------------------
// Failures are posted as element errors that say what failed: an open the
// daemon refuses, does not answer (within the open's time-out) or cannot
// take, a frame cut short, and a chosen stream that the platform does not
// have or that is of no format the element gives. Catches a failure that
// ends the stream silently or as a bare flow error, and an open that waits
// for ever.

enum class Fault {
	kOpenRefused,
	kOpenNotAnswered,
	kNoDaemon,
	kFrameCutShort,
	kNoStreamCache,
	kNone
};

struct FaultCase {
	const char *name;
	std::vector<std::string> streams;
	Settings settings;
	Fault fault;
	bool at_start;  // the state change to PLAYING fails
	GQuark (*domain)();
	int code;
	const char *text;
	const char *reason;  // in the debug text; nullptr: any
	MIRVO_PRINT_AS_NAME(FaultCase)
};

const FaultCase kFaultCases[] = {
	{"OpenRefused", kDefaultStreams, {}, Fault::kOpenRefused, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_OPEN_READ,
	 "Could not open the camera stream image/jpeg resolution=64x48&fps=30.",
	 "The streaming daemon refused the stream. Its answer: \"NO              \"."},
	{"OpenNotAnswered", kDefaultStreams, {}, Fault::kOpenNotAnswered, true,
	 gst_resource_error_quark, GST_RESOURCE_ERROR_OPEN_READ,
	 "Could not open the camera stream image/jpeg resolution=64x48&fps=30.",
	 "The streaming daemon did not answer in time."},
	{"NoDaemon", kDefaultStreams, {}, Fault::kNoDaemon, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_NOT_FOUND,
	 "Could not open the camera stream image/jpeg resolution=64x48&fps=30: no streaming daemon.",
	 "The streaming daemon is not running."},
	{"FrameCutShort", kDefaultStreams, {}, Fault::kFrameCutShort, false, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_READ,
	 "Could not receive a frame of the camera stream image/jpeg resolution=64x48&fps=30.",
	 nullptr},
	{"NoPlatform", kDefaultStreams, {}, Fault::kNoStreamCache, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_NOT_FOUND, "No camera platform here: its stream cache does not answer.",
	 nullptr},
	{"NoSuchPosition", kDefaultStreams, {{"stream", "3"}}, Fault::kNone, true,
	 gst_resource_error_quark, GST_RESOURCE_ERROR_NOT_FOUND, "The camera has no stream \"3\".", nullptr},
	{"NoSuchProperties", kDefaultStreams, {{"stream", "fps=15"}}, Fault::kNone, true,
	 gst_resource_error_quark, GST_RESOURCE_ERROR_NOT_FOUND,
	 "The camera has no stream \"fps=15\".", nullptr},
	{"NoList", {}, {{"stream", "0"}}, Fault::kNone, true, gst_resource_error_quark,
	 GST_RESOURCE_ERROR_NOT_FOUND,
	 "Could not read the camera's stream list to find stream \"0\".", nullptr},
	{"OtherRawFormat", {"video/x-raw-yuv resolution=64x48&sdk_format=NV12"}, {{"stream", "0"}},
	 Fault::kNone, true, gst_stream_error_quark, GST_STREAM_ERROR_FORMAT,
	 "The camera's stream \"0\" (video/x-raw-yuv resolution=64x48&sdk_format=NV12) is of no "
	 "format that this element gives.", nullptr},
	{"PropertiesOfNoFormat", kDefaultStreams, {{"properties", "sdk_format=NV12"}}, Fault::kNone,
	 true, gst_stream_error_quark, GST_STREAM_ERROR_FORMAT,
	 "The properties \"sdk_format=NV12\" fit no format that this element gives.", nullptr},
};

class Faults : public SrcTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, PostAnErrorSayingWhatFailed)
{
	const FaultCase &c = GetParam();
	sim::CacheScript cache;
	cache.streams = c.streams;
	cache.present = c.fault != Fault::kNoStreamCache;
	ASSERT_TRUE(services_.set_cache(cache));
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::SessionScript script;
	script.pull = sim::frames(sim::FrameSource(format).messages());
	if (c.fault == Fault::kOpenRefused)
		script.open = sim::reply(std::string("NO").append(14, ' '));
	if (c.fault == Fault::kFrameCutShort)
		script.delivery = sim::hang_up_after(30);
	if (c.fault == Fault::kOpenNotAnswered)
		script.open = sim::reply_after(kHangBound * 3, sim::ok_reply());
	daemon_->set_script(script);
	if (c.fault == Fault::kNoDaemon)
		daemon_->stop();

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1", c.settings);
	GstStateChangeReturn changed = gst_element_set_state(h->element, GST_STATE_PLAYING);
	if (c.at_start)
		EXPECT_EQ(changed, GST_STATE_CHANGE_FAILURE);
	else
		EXPECT_NE(changed, GST_STATE_CHANGE_FAILURE);

	Posted posted = next_posted(bus_.get(), GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
	EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
	EXPECT_EQ(posted.domain, c.domain());
	EXPECT_EQ(posted.code, c.code);
	EXPECT_EQ(posted.text, c.text);
	EXPECT_FALSE(posted.debug.empty());
	// Where it was posted, from the top of the source tree.
	EXPECT_EQ(posted.debug.rfind("gst/mirvo_src.cpp(", 0), 0u) << posted.debug;
	if (c.reason) {
		EXPECT_NE(posted.debug.find(c.reason), std::string::npos) << posted.debug;
	}
	// A failed state change: one error says it, no second, generic one.
	if (c.at_start) {
		EXPECT_EQ(next_posted(bus_.get(), GST_MESSAGE_ERROR, 1).type, GST_MESSAGE_UNKNOWN);
	}
	gst_element_set_state(h->element, GST_STATE_NULL);
}

INSTANTIATE_TEST_SUITE_P(Src, Faults, ::testing::ValuesIn(kFaultCases), CaseName());

// ---------------------------------------------------------------------------
// The daemon restarts under a playing element. Without reconnect the element
// stops with an error; with it, it warns each time it tries again and goes
// on with the restarted daemon's frames, the first marked discont, opening
// the same stream. Catches a reconnect that gives up, retries without
// telling, or reopens another stream.

class DaemonRestart : public SrcTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DaemonRestart, EndsOrReconnects)
{
	const bool reconnect = GetParam();
	serve_what_is_asked();
	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=30/1",
	                       {{"reconnect", reconnect ? "true" : "false"}});
	gst_harness_play(h.get());
	for (int n = 0; n < 2; ++n)
		ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);

	std::string path = daemon_->path();
	daemon_->stop();
	std::vector<sim::SessionRecord> before = daemon_->sessions();
	ASSERT_EQ(before.size(), 1u);
	const auto types = GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING);

	if (!reconnect) {
		Posted posted = next_posted(bus_.get(), types);
		EXPECT_EQ(posted.type, GST_MESSAGE_ERROR);
		EXPECT_EQ(posted.code, GST_RESOURCE_ERROR_READ);
		EXPECT_EQ(posted.text,
		          "Could not receive a frame of the camera stream image/jpeg "
		          "resolution=64x48&fps=30.");
		return;
	}

	// The frame lost, then at least one open refused while no daemon listens.
	Posted lost = next_posted(bus_.get(), types);
	EXPECT_EQ(lost.type, GST_MESSAGE_WARNING);
	EXPECT_EQ(lost.text, "The camera stream image/jpeg resolution=64x48&fps=30 failed; "
	                     "reopening it in 100 ms.");
	Posted refused = next_posted(bus_.get(), types);
	EXPECT_EQ(refused.type, GST_MESSAGE_WARNING);
	EXPECT_EQ(refused.text, "Could not open the camera stream image/jpeg "
	                        "resolution=64x48&fps=30; trying again in 200 ms.");

	daemon_ = std::make_unique<sim::FakeDaemon>(path);
	ASSERT_TRUE(daemon_->start());
	serve_what_is_asked();
	// Frames still queued from the first session come first.
	BufferPtr buffer;
	do {
		buffer.reset(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
	} while (!GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
	ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	h.reset();

	std::string after = first_session_bytes();
	EXPECT_EQ(after.substr(0, after.find('\n')),
	          before[0].received.substr(0, before[0].received.find('\n')));
}

INSTANTIATE_TEST_SUITE_P(Src, DaemonRestart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &row) {
	                         return row.param ? "WithReconnect" : "WithoutReconnect";
                         });

} // namespace
} // namespace mirvo::test
