// SPDX-License-Identifier: MIT
// The caps offered from the platform's answers, without an element or a
// platform: a stream list and each channel's maximum framerate and
// resolution list in, caps (or the error to post) out. Catches a stream of
// the list lost or offered at a rate or size its channel does not serve, a
// size offered that the list lacks, the wrong channel's list taken, a
// choice that finds the wrong stream, and failures that do not say why.
#include "tests/support/case_name.h"
#include "gst/offered_caps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mirvo::gst {
namespace {

// ---------------------------------------------------------------------------
// A channel's offer from the platform's answers: whole frames a second,
// rounded up, and each size of the list once, in its order, whatever the
// list's oddities.

struct ChannelOfferCase {
	const char *name;
	int32_t max_framerate;
	const char *resolutions;
	int max_fps;
	std::vector<std::pair<int, int>> sizes;
	MIRVO_PRINT_AS_NAME(ChannelOfferCase)
};

const ChannelOfferCase kChannelOfferCases[] = {
	{"WholeRate", 30000, "640x480", 30, {{640, 480}}},
	{"RateRoundedUp", 29970, nullptr, 30, {}},
	{"RateNotSaid", 0, "", 0, {}},
	{"RateFailed", -1, nullptr, 0, {}},
	{"ListOddities", 15000, " 1920x1080,360x640 ,bogus,0x5,640x360,360x640", 15,
	 {{1920, 1080}, {360, 640}, {640, 360}}},
	{"TrailingTextOrSizeBeyondInt", 15000, "640x480p,3000000000x10,x480,320x240,", 15,
	 {{320, 240}}},
};

class ChannelOffers : public ::testing::TestWithParam<ChannelOfferCase> {};

TEST_P(ChannelOffers, FromThePlatformsAnswers)
{
	const ChannelOfferCase &c = GetParam();
	ChannelOffer offer = channel_offer(c.max_framerate, c.resolutions);
	EXPECT_EQ(offer.max_fps, c.max_fps);
	EXPECT_EQ(offer.sizes, c.sizes);
}

INSTANTIATE_TEST_SUITE_P(Gst, ChannelOffers, ::testing::ValuesIn(kChannelOfferCases),
                         test::CaseName());

// ---------------------------------------------------------------------------
// The offer. Channel 1 serves up to 2 frames a second at 64x48 and 32x24,
// channel 2 up to 1 at 16x8; channel 3 says neither.

std::map<uint32_t, ChannelOffer> camera()
{
	return {{1, channel_offer(2000, "64x48,32x24")}, {2, channel_offer(1000, "16x8")},
	        {3, channel_offer(0, nullptr)}};
}

// Each structure of `caps` as "KIND SIZE RATES": KIND jpeg, h264 or gray8,
// SIZE WxH or "any", RATES a fixed rate, or 1..N for the list of whole
// rates up to N.
std::vector<std::string> outline(GstCaps *caps)
{
	std::vector<std::string> lines;
	for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
		const GstStructure *s = gst_caps_get_structure(caps, i);
		std::string line = gst_structure_has_name(s, "image/jpeg")     ? "jpeg"
		                   : gst_structure_has_name(s, "video/x-h264") ? "h264"
		                   : gst_structure_has_name(s, "video/x-raw")  ? "gray8"
		                                                                : gst_structure_get_name(s);
		int width = 0, height = 0;
		if (gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height))
			line += " " + std::to_string(width) + "x" + std::to_string(height);
		else
			line += " any";
		const GValue *rate = gst_structure_get_value(s, "framerate");
		auto text = [](const GValue *fraction) {
			return std::to_string(gst_value_get_fraction_numerator(fraction)) + "/" +
			       std::to_string(gst_value_get_fraction_denominator(fraction));
		};
		if (rate && GST_VALUE_HOLDS_FRACTION(rate)) {
			line += " " + text(rate);
		} else if (rate && GST_VALUE_HOLDS_LIST(rate)) {
			guint size = gst_value_list_get_size(rate);
			bool whole = true;
			for (guint n = 0; n < size; ++n)
				whole = whole && text(gst_value_list_get_value(rate, n)) == std::to_string(n + 1) + "/1";
			if (whole)
				line += " 1.." + std::to_string(size);
			else
				for (guint n = 0; n < size; ++n)
					line += (n ? "," : " ") + text(gst_value_list_get_value(rate, n));
		} else {
			gchar *other = rate ? gst_value_serialize(rate) : g_strdup("none");
			line += std::string(" ") + other;
			g_free(other);
		}
		lines.push_back(line);
	}
	return lines;
}

const std::vector<std::string> kEveryKindOnChannel1 = {
	"jpeg 64x48 1..2",  "jpeg 32x24 1..2",  "h264 64x48 1..2",
	"h264 32x24 1..2",  "gray8 64x48 1..2", "gray8 32x24 1..2",
};

struct OfferCase {
	const char *name;
	std::vector<std::string> streams;  // "MEDIA PROPS"; {"-"}: no list
	const char *choice;
	const char *properties;
	// The preferred structures and their properties, then the others offered.
	std::vector<std::string> preferred;
	std::vector<std::string> preferred_props;
	std::vector<std::string> others;
	const char *base_props;
	const char *failure;  // the error's text; nullptr: an offer
	MIRVO_PRINT_AS_NAME(OfferCase)
};

const OfferCase kOfferCases[] = {
	{"NoStreamsEveryKindOfTheFirstChannel", {}, nullptr, nullptr, {}, {},
	 kEveryKindOnChannel1, "", nullptr},
	{"NoListLikeNoStreams", {"-"}, nullptr, nullptr, {}, {}, kEveryKindOnChannel1, "", nullptr},
	{"PlatformStreamsFirst",
	 {"image/jpeg resolution=32x24&fps=1", "video/x-h264 resolution=64x48"}, nullptr, nullptr,
	 {"jpeg 32x24 1/1", "h264 64x48 1..2"}, {"resolution=32x24&fps=1", "resolution=64x48"},
	 kEveryKindOnChannel1, "", nullptr},
	{"StreamFasterThanItsChannelAtTheMaximum", {"image/jpeg resolution=64x48&fps=30"}, nullptr,
	 nullptr, {"jpeg 64x48 2/1"}, {"resolution=64x48&fps=30"}, kEveryKindOnChannel1, "",
	 nullptr},
	{"StreamOpenInSizeAtEachListedSize", {"image/jpeg fps=1"}, nullptr, nullptr,
	 {"jpeg 64x48 1/1", "jpeg 32x24 1/1"}, {"fps=1", "fps=1"}, kEveryKindOnChannel1, "",
	 nullptr},
	// A platform stream is served as the platform has it, listed or not.
	{"StreamOfAnUnlistedSizeKept", {"image/jpeg resolution=800x600&fps=1"}, nullptr, nullptr,
	 {"jpeg 800x600 1/1"}, {"resolution=800x600&fps=1"}, kEveryKindOnChannel1, "", nullptr},
	{"StreamsOfNoFormatLeftOut",
	 {"video/x-raw-yuv resolution=64x48&sdk_format=NV12", "image/png resolution=64x48"},
	 nullptr, nullptr, {}, {}, kEveryKindOnChannel1, "", nullptr},
	{"PropertiesNameTheChannel", {"image/jpeg camera=2&resolution=16x8"}, nullptr, "camera=2",
	 {"jpeg 16x8 1..1"}, {"camera=2&resolution=16x8"},
	 {"jpeg 16x8 1..1", "h264 16x8 1..1", "gray8 16x8 1..1"}, "camera=2", nullptr},
	// Moved to channel 2, a stream of channel 1 keeps only a size listed there.
	{"StreamMovedToAChannelWithoutItsSizeLeftOut", {"image/jpeg resolution=64x48&fps=1"},
	 nullptr, "camera=2", {}, {}, {"jpeg 16x8 1..1", "h264 16x8 1..1", "gray8 16x8 1..1"},
	 "camera=2", nullptr},
	{"ChannelWithoutListOrMaximum", {}, nullptr, "camera=3", {}, {},
	 {"jpeg any 1..60", "h264 any 1..60", "gray8 any 1..60"}, "camera=3", nullptr},
	{"PropertiesFixTheSize", {}, nullptr, "resolution=32x24&fps=1", {}, {},
	 {"jpeg 32x24 1/1", "h264 32x24 1/1", "gray8 32x24 1/1"}, "resolution=32x24&fps=1",
	 nullptr},
	{"PropertiesFixARawFormat", {}, nullptr, "sdk_format=y800", {}, {},
	 {"gray8 64x48 1..2", "gray8 32x24 1..2"}, "sdk_format=y800", nullptr},
	{"ChoiceByPositionOffersThatStreamOnly",
	 {"image/jpeg resolution=64x48&fps=2", "video/x-h264 resolution=32x24&fps=1"}, "1", nullptr,
	 {"h264 32x24 1/1"}, {"resolution=32x24&fps=1"}, {}, "resolution=32x24&fps=1", nullptr},
	{"ChoiceByPropertiesWithItemsOfTheElement",
	 {"image/jpeg resolution=64x48&fps=2", "video/x-h264 resolution=32x24&fps=2"},
	 "resolution=32x24&fps=2", "fps=1&quality=80",
	 {"h264 32x24 1/1"}, {"resolution=32x24&fps=1&quality=80"}, {},
	 "resolution=32x24&fps=1&quality=80", nullptr},
	{"ChoiceWithoutAList", {"-"}, "0", nullptr, {}, {}, {}, "",
	 "Could not read the camera's stream list to find stream \"0\"."},
	{"ChoiceInAnEmptyList", {}, "0", nullptr, {}, {}, {}, "",
	 "Could not read the camera's stream list to find stream \"0\"."},
	{"ChoiceNotThere", {"image/jpeg resolution=64x48"}, "1", nullptr, {}, {}, {}, "",
	 "The camera has no stream \"1\"."},
	{"ChoiceOfNoFormat", {"video/x-raw-yuv resolution=64x48&sdk_format=NV12"}, "0", nullptr,
	 {}, {}, {}, "",
	 "The camera's stream \"0\" (video/x-raw-yuv resolution=64x48&sdk_format=NV12) is of no "
	 "format that this element gives."},
	{"ChoiceMovedToAChannelWithoutItsSize", {"image/jpeg resolution=64x48&fps=1"}, "0",
	 "camera=2", {}, {}, {}, "",
	 "The camera's stream \"0\" (image/jpeg resolution=64x48&fps=1&camera=2) is of a size that "
	 "channel 2 does not list."},
	{"PropertiesOfNoFormat", {"image/jpeg resolution=64x48"}, nullptr, "sdk_format=NV12", {},
	 {}, {}, "", "The properties \"sdk_format=NV12\" fit no format that this element gives."},
};

class OfferTable : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferTable, FromTheStreamListAndTheChannels)
{
	const OfferCase &c = GetParam();
	std::vector<StreamEntry> entries;
	bool listed = !(c.streams.size() == 1 && c.streams[0] == "-");
	for (const std::string &stream : c.streams) {
		if (!listed)
			break;
		std::string::size_type space = stream.find(' ');
		StreamEntry entry;
		entry.media_type = stream.substr(0, space);
		entry.props = space == std::string::npos ? "" : stream.substr(space + 1);
		entries.push_back(entry);
	}
	StreamList list(entries);
	const std::map<uint32_t, ChannelOffer> channels = camera();
	auto read = [&channels](uint32_t channel) {
		auto found = channels.find(channel);
		return found == channels.end() ? ChannelOffer() : found->second;
	};
	Failure failure;
	std::unique_ptr<Offer> offer =
		offer_caps(c.choice, c.properties, listed ? &list : nullptr, read, &failure);
	if (c.failure) {
		EXPECT_EQ(offer, nullptr);
		EXPECT_EQ(failure.text, c.failure);
		EXPECT_FALSE(failure.debug.empty());
		return;
	}
	ASSERT_NE(offer, nullptr) << failure.text;
	EXPECT_EQ(outline(offer->preferred), c.preferred);
	EXPECT_EQ(offer->preferred_props, c.preferred_props);
	// The preferred first, then the others.
	std::vector<std::string> offered = c.preferred;
	offered.insert(offered.end(), c.others.begin(), c.others.end());
	EXPECT_EQ(outline(offer->offered), offered);
	EXPECT_EQ(offer->base_props, c.base_props);
}

INSTANTIATE_TEST_SUITE_P(Gst, OfferTable, ::testing::ValuesIn(kOfferCases), test::CaseName());

// The errors are of the kinds an application tells apart: a stream that is
// not there is a resource not found, one of no format a stream format error.
TEST(Offers, FailuresAreOfTheirKind)
{
	auto read = [](uint32_t) { return channel_offer(2000, "64x48"); };
	StreamList list({{0, "video/x-raw-yuv", "sdk_format=NV12"}});
	Failure failure;
	EXPECT_EQ(offer_caps("5", nullptr, &list, read, &failure), nullptr);
	EXPECT_EQ(failure.domain, GST_RESOURCE_ERROR);
	EXPECT_EQ(failure.code, GST_RESOURCE_ERROR_NOT_FOUND);
	EXPECT_EQ(offer_caps("0", nullptr, &list, read, &failure), nullptr);
	EXPECT_EQ(failure.domain, GST_STREAM_ERROR);
	EXPECT_EQ(failure.code, GST_STREAM_ERROR_FORMAT);
}

// Each channel is asked once for an offer, however many streams come from
// it: every question is a bounded D-Bus call, which a state change waits
// for. Catches a channel asked again for each stream or kind.
TEST(Offers, EachChannelIsAskedOnce)
{
	StreamList list({{0, "image/jpeg", "resolution=64x48"},
	                 {0, "video/x-h264", "camera=2"},
	                 {0, "image/jpeg", "camera=2&fps=1"},
	                 {0, "video/x-h264", ""}});
	std::map<uint32_t, int> asked;
	auto read = [&asked](uint32_t channel) {
		++asked[channel];
		return channel_offer(2000, "64x48");
	};
	Failure failure;
	ASSERT_NE(offer_caps(nullptr, nullptr, &list, read, &failure), nullptr);
	EXPECT_EQ(asked, (std::map<uint32_t, int>{{1, 1}, {2, 1}}));
}

// Fixed caps within a preferred structure open that platform stream with
// its own items; other caps are set over the base properties. Catches the
// items of another stream (or none) sent for a platform stream's caps.
TEST(Offers, FixedCapsFindTheirStreamsProperties)
{
	auto read = [](uint32_t) { return channel_offer(2000, "64x48,32x24"); };
	StreamList list({{0, "image/jpeg", "resolution=64x48&quality=9"},
	                 {0, "image/jpeg", "resolution=32x24&quality=5"}});
	Failure failure;
	std::unique_ptr<Offer> offer = offer_caps(nullptr, "fps=2", &list, read, &failure);
	ASSERT_NE(offer, nullptr);
	const std::pair<const char *, const char *> kFixed[] = {
		{"image/jpeg, width=32, height=24, framerate=2/1", "resolution=32x24&quality=5&fps=2"},
		{"image/jpeg, width=64, height=48, framerate=2/1", "resolution=64x48&quality=9&fps=2"},
		{"video/x-h264, width=32, height=24, framerate=2/1", "fps=2"},
	};
	for (const auto &[fixed, props] : kFixed) {
		GstCaps *caps = gst_caps_from_string(fixed);
		EXPECT_EQ(offer->props_for(gst_caps_get_structure(caps, 0)), props) << fixed;
		gst_caps_unref(caps);
	}
}

} // namespace
} // namespace mirvo::gst
