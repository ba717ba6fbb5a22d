// SPDX-License-Identifier: MIT
// The maximum framerate through the shared library, against the image
// control and video control stand-ins on a private system bus: which objects
// are asked in which order, what comes back, and what is logged.
#include "tests/query/query_fixture.h"

#include "mirvo.h"
#include "tests/support/service_calls.h"

#include <syslog.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirvo::test {
namespace {

using sim::ControlScript;
using sim::ErrorReply;
using sim::Fault;
using sim::ServiceCall;

ControlScript answering(std::map<uint32_t, int32_t> framerates)
{
	ControlScript script;
	script.framerates = std::move(framerates);
	return script;
}

ControlScript absent()
{
	ControlScript script;
	script.present = false;
	return script;
}

// Every object of the service answers with `fault`.
ControlScript faulty(Fault fault)
{
	ControlScript script = answering({{0, 99}, {1, 99}, {2, 99}});
	script.fault = std::move(fault);
	return script;
}

const ErrorReply kBusy{"com.orvex.Error.Busy", "try again later"};

// ---------------------------------------------------------------------------
// Each row scripts both services, reads one channel and checks the result,
// every call the services saw (so "video control never asked" and the
// fallback's object path) and the whole log. Catches a fallback taken after
// a good reply or not taken after a failed read, image control objects not
// counted from 0 or video control objects not from 1, a reply of the wrong
// type unpacked anyway, and a failed read that logs.

struct FramerateCase {
	const char *name;
	uint32_t channel;
	ControlScript image;
	ControlScript video;
	int32_t framerate;
	std::vector<ServiceCall> calls;
	std::vector<LogLine> logs;
	MIRVO_PRINT_AS_NAME(FramerateCase)
};

const FramerateCase kFramerateCases[] = {
	{"ImageControlAnswersVideoNeverAsked", 1, answering({{0, 30}}), answering({{1, 25}}), 30,
	 {image_read("0")}, {}},
	{"ImageControlObjectsCountFromZero", 3, answering({{2, 60}, {3, 99}}), answering({{3, 25}}), 60,
	 {image_read("2")}, {}},
	{"ValuePassedOnUnchanged", 2, answering({{1, -7}}), answering({{2, 25}}), -7,
	 {image_read("1")}, {}},
	{"ZeroFromImageControlIsNoFailure", 1, answering({{0, 0}}), answering({{1, 25}}), 0,
	 {image_read("0")}, {}},
	{"FallbackWhenImageObjectMissing", 2, answering({{0, 30}}), answering({{2, 25}}), 25,
	 {image_read("1"), video_read("2")}, {}},
	{"FallbackWhenImageControlMissing", 1, absent(), answering({{1, 15}}), 15,
	 {video_read("1")}, {}},
	{"FallbackOnImageControlError", 1, faulty({kBusy, {}}), answering({{1, 12}}), 12,
	 {image_read("0"), video_read("1")}, {}},
	{"BothMissingGiveZeroSilently", 1, absent(), absent(), 0, {}, {}},
	{"BothFailingGiveZeroSilently", 1, faulty({kBusy, {}}), faulty({kBusy, {}}), 0,
	 {image_read("0"), video_read("1")}, {}},
	{"ImageReplyOfWrongTypeGivesZeroNoFallback", 1, faulty({{}, "(<uint32 30>,)"}),
	 answering({{1, 25}}), 0, {image_read("0")}, {}},
	{"ImageReplyNotAVariantGivesZero", 1, faulty({{}, "(30,)"}), answering({{1, 25}}), 0,
	 {image_read("0")}, {}},
	{"EmptyImageReplyGivesZero", 1, faulty({{}, "()"}), answering({{1, 25}}), 0,
	 {image_read("0")}, {}},
	{"VideoReplyOfWrongTypeGivesZero", 1, absent(), faulty({{}, "(<'fast'>,)"}), 0,
	 {video_read("1")}, {}},
	{"LastChannelBeforeTwoToThe31", 2147483647u, answering({}), answering({{2147483647u, 5}}), 5,
	 {image_read("2147483646"), video_read("2147483647")}, {}},
};

class Framerate : public QueryTest, public ::testing::WithParamInterface<FramerateCase> {};

TEST_P(Framerate, ReadsTheseObjectsAndReturnsThisValue)
{
	const FramerateCase &c = GetParam();
	ASSERT_TRUE(services_.set_image_control(c.image));
	ASSERT_TRUE(services_.set_video_control(c.video));

	EXPECT_EQ(dbus_get_max_framerate(c.channel), c.framerate);
	EXPECT_EQ(services_.take_calls(), c.calls);
	EXPECT_EQ(take_logs(), c.logs);
}

INSTANTIATE_TEST_SUITE_P(MaxFramerate, Framerate, ::testing::ValuesIn(kFramerateCases),
                         mirvo::test::CaseName());

// ---------------------------------------------------------------------------
// Channels whose object path would hold a negative number (the numbers are
// formatted signed) fail as a proxy that cannot be made: the message names
// the path, the result is 0, GLib stays silent (checked by the fixture) and
// the objects with valid paths are still asked as usual. Catches a NULL
// error dereferenced after GIO refused the path, and a fallback taken after
// image control failed that way.

struct InvalidPathCase {
	const char *name;
	uint32_t channel;
	std::vector<ServiceCall> calls;
	std::vector<LogLine> logs;
	MIRVO_PRINT_AS_NAME(InvalidPathCase)
};

const InvalidPathCase kInvalidPathCases[] = {
	{"ChannelZero", 0, {},
	 {{LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: "
	            "invalid object path '/com/orvex/ImageControl/-1/0'"}}},
	{"ChannelTwoToThe31VideoPathInvalid", 2147483648u, {image_read("2147483647")},
	 {{LOG_ERR, "Failed to create VIDEO_CONTROL dbus proxy: "
	            "invalid object path '/com/orvex/VideoControl/-2147483648'"}}},
	{"ChannelAboveTwoToThe31ImagePathInvalid", 2147483649u, {},
	 {{LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: "
	            "invalid object path '/com/orvex/ImageControl/-2147483648/0'"}}},
	{"HighestChannel", 4294967295u, {},
	 {{LOG_ERR, "Failed to create IMAGE_CONTROL dbus proxy: "
	            "invalid object path '/com/orvex/ImageControl/-2/0'"}}},
};

class FramerateInvalidPath : public QueryTest,
                             public ::testing::WithParamInterface<InvalidPathCase> {};

TEST_P(FramerateInvalidPath, LoggedAsProxyFailureWithZero)
{
	const InvalidPathCase &c = GetParam();
	// Image control fails every read and video control answers for objects
	// 0 and 1: a fallback after a refused path would show as 25 and as a call.
	ASSERT_TRUE(services_.set_image_control(faulty({kBusy, {}})));
	ASSERT_TRUE(services_.set_video_control(answering({{0, 25}, {1, 25}})));

	EXPECT_EQ(dbus_get_max_framerate(c.channel), 0);
	EXPECT_EQ(services_.take_calls(), c.calls);
	EXPECT_EQ(take_logs(), c.logs);
}

INSTANTIATE_TEST_SUITE_P(MaxFramerate, FramerateInvalidPath,
                         ::testing::ValuesIn(kInvalidPathCases), mirvo::test::CaseName());

} // namespace
} // namespace mirvo::test
