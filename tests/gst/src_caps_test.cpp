// SPDX-License-Identifier: MIT
// mirvosrc's caps in a GstHarness against the daemon stand-in and the
// platform's services: its pad template, what negotiation asks the daemon
// for, the sizes and rates offered from the channels' resolution lists and
// framerates, and the caps it answers in READY.
#include "tests/gst/gst_fixture.h"

#include "gst/stream_caps.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// The caps on the harness's sink pad are those of `expected`.
void expect_negotiated(GstHarness *h, const char *expected_text)
{
	GstCaps *caps = current_caps(h);
	GstCaps *expected = gst_caps_from_string(expected_text);
	EXPECT_TRUE(caps && gst_caps_is_equal(caps, expected))
		<< caps_text(caps) << "\nexpected " << caps_text(expected);
	gst_caps_unref(expected);
	if (caps)
		gst_caps_unref(caps);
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
// a rate the daemon cannot take. A size or rate in `properties` that cannot
// be read leaves the choice to negotiation with a warning naming the item
// and what was taken instead, once; catches it replaced without a word.

struct NegotiationCase {
	const char *name;
	std::vector<std::string> streams;  // the platform's stream list
	Settings settings;
	const char *sink_caps;  // nullptr: downstream takes anything
	const char *caps;       // what is negotiated
	const char *open;       // the open command, without its line feed
	std::vector<std::string> warnings = {};  // the texts of the warnings posted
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
	{"UnreadableRateIsNegotiated", kDefaultStreams, {{"properties", "fps=-1"}}, "image/jpeg",
	 "image/jpeg, width=1280, height=720, framerate=30/1",
	 "OPEN video videocodec=jpeg&resolution=1280x720&fps=30",
	 {"The item \"fps=-1\" of the properties is no frame rate; the stream opens at 30 frames a "
	  "second instead."}},
	{"RateBeyondAnIntIsNegotiated", kDefaultStreams, {{"properties", "fps=99999999999"}},
	 "image/jpeg, framerate=10/1", "image/jpeg, width=1280, height=720, framerate=10/1",
	 "OPEN video videocodec=jpeg&resolution=1280x720&fps=10",
	 {"The item \"fps=99999999999\" of the properties is no frame rate; the stream opens at 10 "
	  "frames a second instead."}},
	{"UnreadableSizeAndRateAreNegotiated", kDefaultStreams,
	 {{"properties", "resolution=640x480=1&fps=15x"}}, "image/jpeg, width=320, height=240",
	 "image/jpeg, width=320, height=240, framerate=30/1",
	 "OPEN video videocodec=jpeg&resolution=320x240&fps=30",
	 {"The item \"resolution=640x480=1\" of the properties is no size (WIDTHxHEIGHT); the stream "
	  "opens at 320x240 instead.",
	  "The item \"fps=15x\" of the properties is no frame rate; the stream opens at 30 frames a "
	  "second instead."}},
	// The last of a repeated key is the one taken.
	{"ReadableLastRateWarnsOfNothing", kDefaultStreams, {{"properties", "fps=abc&fps=10"}},
	 "image/jpeg", "image/jpeg, width=1280, height=720, framerate=10/1",
	 "OPEN video videocodec=jpeg&resolution=1280x720&fps=10"},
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
	expect_negotiated(h.get(), c.caps);
	// Posted as the caps were set, before the first buffer.
	std::vector<std::string> warnings;
	while (GstMessage *message = gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_WARNING)) {
		GError *error = nullptr;
		gst_message_parse_warning(message, &error, nullptr);
		warnings.emplace_back(error->message);
		g_error_free(error);
		gst_message_unref(message);
	}
	EXPECT_EQ(warnings, c.warnings);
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
	expect_negotiated(h.get(), c.caps);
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

} // namespace
} // namespace mirvo::test
