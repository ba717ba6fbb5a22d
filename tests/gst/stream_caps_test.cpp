// SPDX-License-Identifier: MIT
// Streams and caps: the caps a stream of the platform's list gives, and the
// stream that fixed caps open. Catches a mis-read resolution or fps, a raw
// format taken for GRAY8, items lost or reordered, and rates the daemon
// cannot take.
#include "tests/support/case_name.h"
#include "gst/stream_caps.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace mirvo::gst {
namespace {

std::string text_of(GstCaps *caps)
{
	if (!caps)
		return "(none)";
	gchar *text = gst_caps_to_string(caps);
	std::string copy = text;
	g_free(text);
	gst_caps_unref(caps);
	return copy;
}

constexpr char kOpen[] =
	", width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ], framerate=(fraction)[ 1/1, "
	"2147483647/1 ]";

struct StreamCapsCase {
	const char *name;
	const char *media_type;
	const char *props;
	std::string caps;  // "(none)": no caps
	MIRVO_PRINT_AS_NAME(StreamCapsCase)
};

const StreamCapsCase kStreamCapsCases[] = {
	{"JpegFixed", "image/jpeg", "resolution=1280x720&fps=15",
	 "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)15/1"},
	{"JpegOpen", "image/jpeg", "", std::string("image/jpeg") + kOpen},
	{"JpegNullProps", "image/jpeg", nullptr, std::string("image/jpeg") + kOpen},
	{"H264", "video/x-h264", "fps=25",
	 "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)[ 1, "
	 "2147483647 ], height=(int)[ 1, 2147483647 ], framerate=(fraction)25/1"},
	{"Y800IsGray8", "video/x-raw-yuv", "sdk_format=Y800&resolution=100x10",
	 "video/x-raw, format=(string)GRAY8, width=(int)100, height=(int)10, framerate=(fraction)[ "
	 "1/1, 2147483647/1 ]"},
	{"Y800InAnyCase", "video/x-raw-yuv", "sdk_format=y800X&resolution=100x10&fps=5",
	 "video/x-raw, format=(string)GRAY8, width=(int)100, height=(int)10, framerate=(fraction)5/1"},
	{"RawWithoutFormat", "video/x-raw-yuv", "resolution=100x10", "(none)"},
	{"RawOtherFormat", "video/x-raw-yuv", "sdk_format=NV12", "(none)"},
	{"FormatWithJpeg", "image/jpeg", "sdk_format=Y800", "(none)"},
	{"OtherMediaType", "image/png", "", "(none)"},
	{"MediaTypeCaseMatters", "IMAGE/JPEG", "", "(none)"},
	{"BadResolutionLeavesSizeOpen", "image/jpeg", "resolution=640x&fps=15",
	 "image/jpeg, width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ], "
	 "framerate=(fraction)15/1"},
	{"ZeroFpsLeavesRateOpen", "image/jpeg", "resolution=640x480&fps=0",
	 "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)[ 1/1, 2147483647/1 ]"},
	{"FpsWithTrailingText", "image/jpeg", "resolution=640x480&fps=15x",
	 "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)[ 1/1, 2147483647/1 ]"},
	{"FirstItemOfAKeyCounts", "image/jpeg", "fps=10&fps=20",
	 "image/jpeg, width=(int)[ 1, 2147483647 ], height=(int)[ 1, 2147483647 ], "
	 "framerate=(fraction)10/1"},
};

class StreamCaps : public ::testing::TestWithParam<StreamCapsCase> {};

TEST_P(StreamCaps, OfAStream)
{
	const StreamCapsCase &c = GetParam();
	GstCaps *caps = caps_for_stream(c.media_type, c.props);
	if (caps) {
		// Caps outside the pad template fail negotiation however well they
		// describe the stream.
		GstCaps *all = template_caps();
		EXPECT_TRUE(gst_caps_is_subset(caps, all));
		gst_caps_unref(all);
	}
	EXPECT_EQ(text_of(caps), c.caps);
}

INSTANTIATE_TEST_SUITE_P(Gst, StreamCaps, ::testing::ValuesIn(kStreamCapsCases),
                         test::CaseName());

// The pad template: the three kinds of picture, any size and rate the
// daemon takes. Catches a kind left out, a field of the wrong type, or a
// rate range that admits rates below one frame a second.
TEST(TemplateCaps, EveryKindSizesAndRatesOpen)
{
	EXPECT_EQ(text_of(template_caps()),
	          std::string("image/jpeg") + kOpen +
	                  "; video/x-h264, stream-format=(string)byte-stream, "
	                  "alignment=(string)au" +
	                  kOpen + "; video/x-raw, format=(string)GRAY8" + kOpen);
}

struct OpenCase {
	const char *name;
	const char *caps;  // fixed
	const char *base;  // the chosen stream's and the element's properties
	const char *media_type;  // nullptr: caps of no stream
	const char *props;
	MIRVO_PRINT_AS_NAME(OpenCase)
};

const OpenCase kOpenCases[] = {
	{"Jpeg", "image/jpeg, width=320, height=240, framerate=10/1", "", "image/jpeg",
	 "resolution=320x240&fps=10"},
	{"H264", "video/x-h264, width=320, height=240, framerate=10/1", "", "video/x-h264",
	 "resolution=320x240&fps=10"},
	{"Gray8AddsY800", "video/x-raw, format=GRAY8, width=8, height=2, framerate=1/1", "",
	 "video/x-raw-yuv", "resolution=8x2&fps=1&sdk_format=Y800"},
	{"Gray8KeepsTheStreamsY800", "video/x-raw, format=GRAY8, width=8, height=2, framerate=1/1",
	 "sdk_format=y800&resolution=8x2", "video/x-raw-yuv", "sdk_format=y800&resolution=8x2&fps=1"},
	{"ItemsKeepTheirPlaces", "image/jpeg, width=320, height=240, framerate=10/1",
	 "a=1&fps=5&flag&resolution=1x1&b=2", "image/jpeg",
	 "a=1&fps=10&flag&resolution=320x240&b=2"},
	{"EmptyItemsDropped", "image/jpeg, width=320, height=240, framerate=10/1", "&a=1&&", "image/jpeg",
	 "a=1&resolution=320x240&fps=10"},
	{"RateRoundedToNearest", "image/jpeg, width=2, height=2, framerate=30000/1001", "",
	 "image/jpeg", "resolution=2x2&fps=30"},
	{"SlowRateIsOneFrame", "image/jpeg, width=2, height=2, framerate=1/10", "", "image/jpeg",
	 "resolution=2x2&fps=1"},
	{"OtherRawFormat", "video/x-raw, format=I420, width=2, height=2, framerate=1/1", "", nullptr,
	 nullptr},
	{"OtherType", "audio/x-raw, width=2, height=2, framerate=1/1", "", nullptr, nullptr},
	{"NoRate", "image/jpeg, width=2, height=2", "", nullptr, nullptr},
};

class OpenFromCaps : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFromCaps, TheStreamToOpen)
{
	const OpenCase &c = GetParam();
	GstCaps *caps = gst_caps_from_string(c.caps);
	ASSERT_NE(caps, nullptr);
	std::string media_type, props;
	bool found = stream_for_caps(gst_caps_get_structure(caps, 0), c.base, &media_type, &props);
	gst_caps_unref(caps);
	ASSERT_EQ(found, c.media_type != nullptr);
	if (!found)
		return;
	EXPECT_EQ(media_type, c.media_type);
	EXPECT_EQ(props, c.props);
}

INSTANTIATE_TEST_SUITE_P(Gst, OpenFromCaps, ::testing::ValuesIn(kOpenCases), test::CaseName());

// The element's own items over the stream's: same keys replaced in place,
// new ones appended in their order.
TEST(MergeProps, ExtraItemsSetOverTheBase)
{
	EXPECT_EQ(merge_props("resolution=1280x720&fps=15", "fps=5&quality=3"),
	          "resolution=1280x720&fps=5&quality=3");
	EXPECT_EQ(merge_props(nullptr, "a=1"), "a=1");
	EXPECT_EQ(merge_props("a=1", nullptr), "a=1");
	EXPECT_EQ(merge_props("", ""), "");
}

} // namespace
} // namespace mirvo::gst
