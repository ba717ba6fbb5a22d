// SPDX-License-Identifier: MIT
// mirvo-info on the simulated camera: the whole report, text and JSON, for a
// camera whose channels answer in different ways, and with its services gone.
#include "tests/support/case_name.h"
#include "tests/sim/simulator_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using mirvo::test::RunResult;
using mirvo::test::Simulator;

// Channel 1 answers everything, its framerate from image control; channel 2
// has no sensor framerate (video control answers) and no lists; channel 3
// is not described.
const char kCamera[] =
	"[channel 1]\n"
	"sensor-max-framerate=30000\n"
	"max-framerate=25000\n"
	"resolutions=640x480,320x240\n"
	"optimal-resolutions=640x480\n"
	"[channel 2]\n"
	"max-framerate=15000\n"
	"[stream s]\n"
	"media-type=image/jpeg\n"
	"properties=resolution=640x480&fps=15\n";

struct InfoCase {
	const char *name;
	const char *faults;    // [fault] groups added to the camera
	const char *option;    // --json, or "" for text
	const char *expected;  // the whole report
	MIRVO_PRINT_AS_NAME(InfoCase)
};

const InfoCase kCases[] = {
	{"Text", "", "",
	 "libmirvo " MIRVO_EXPECTED_VERSION "\n"
	 "\n"
	 "Streams:\n"
	 "  0: image/jpeg resolution=640x480&fps=15\n"
	 "\n"
	 "Channel 1:\n"
	 "  Maximum framerate:    30000 (30.000 frames/s, from com.orvex.ImageControl)\n"
	 "  Resolutions:          640x480, 320x240\n"
	 "  Optimal resolutions:  640x480\n"
	 "\n"
	 "Channel 2:\n"
	 "  Maximum framerate:    15000 (15.000 frames/s, from com.orvex.VideoControl)\n"
	 "  Resolutions:          none (the platform gives no list)\n"
	 "  Optimal resolutions:  none (the platform gives no list)\n"},
	{"Json", "", "--json",
	 "{\n"
	 "  \"library_version\": \"" MIRVO_EXPECTED_VERSION "\",\n"
	 "  \"streams\": [\n"
	 "    {\"index\": 0, \"media_type\": \"image/jpeg\", \"properties\": "
	 "\"resolution=640x480&fps=15\"}\n"
	 "  ],\n"
	 "  \"channels\": [\n"
	 "    {\"channel\": 1, \"max_framerate\": 30000, \"framerate_service\": "
	 "\"com.orvex.ImageControl\", \"resolutions\": [\"640x480\", \"320x240\"], "
	 "\"optimal_resolutions\": [\"640x480\"]},\n"
	 "    {\"channel\": 2, \"max_framerate\": 15000, \"framerate_service\": "
	 "\"com.orvex.VideoControl\", \"resolutions\": null, \"optimal_resolutions\": null}\n"
	 "  ]\n"
	 "}\n"},
	// Image control gone: channel 1's framerate comes from video control.
	// The stream cache gone: no stream list at all, not an empty one.
	{"ServicesGoneText",
	 "[fault a]\nhits=service image-control\ndoes=leave\n"
	 "[fault b]\nhits=service stream-cache\ndoes=leave\n",
	 "",
	 "libmirvo " MIRVO_EXPECTED_VERSION "\n"
	 "\n"
	 "Streams: none known (the stream cache did not answer)\n"
	 "\n"
	 "Channel 1:\n"
	 "  Maximum framerate:    25000 (25.000 frames/s, from com.orvex.VideoControl)\n"
	 "  Resolutions:          640x480, 320x240\n"
	 "  Optimal resolutions:  640x480\n"
	 "\n"
	 "Channel 2:\n"
	 "  Maximum framerate:    15000 (15.000 frames/s, from com.orvex.VideoControl)\n"
	 "  Resolutions:          none (the platform gives no list)\n"
	 "  Optimal resolutions:  none (the platform gives no list)\n"},
	// The stream cache hung: its read ends at --timeout, as one that did not
	// answer; the other reads go on.
	{"StreamCacheStalledText", "[fault a]\nhits=service stream-cache\ndoes=stall\n",
	 "--timeout=300",
	 "libmirvo " MIRVO_EXPECTED_VERSION "\n"
	 "\n"
	 "Streams: none known (the stream cache did not answer)\n"
	 "\n"
	 "Channel 1:\n"
	 "  Maximum framerate:    30000 (30.000 frames/s, from com.orvex.ImageControl)\n"
	 "  Resolutions:          640x480, 320x240\n"
	 "  Optimal resolutions:  640x480\n"
	 "\n"
	 "Channel 2:\n"
	 "  Maximum framerate:    15000 (15.000 frames/s, from com.orvex.VideoControl)\n"
	 "  Resolutions:          none (the platform gives no list)\n"
	 "  Optimal resolutions:  none (the platform gives no list)\n"},
	// Both framerate services gone: channel 2 has nothing left to show.
	{"FramerateServicesGoneJson",
	 "[fault a]\nhits=service image-control\ndoes=leave\n"
	 "[fault b]\nhits=service video-control\ndoes=leave\n",
	 "--json",
	 "{\n"
	 "  \"library_version\": \"" MIRVO_EXPECTED_VERSION "\",\n"
	 "  \"streams\": [\n"
	 "    {\"index\": 0, \"media_type\": \"image/jpeg\", \"properties\": "
	 "\"resolution=640x480&fps=15\"}\n"
	 "  ],\n"
	 "  \"channels\": [\n"
	 "    {\"channel\": 1, \"max_framerate\": 0, \"framerate_service\": null, \"resolutions\": "
	 "[\"640x480\", \"320x240\"], \"optimal_resolutions\": [\"640x480\"]}\n"
	 "  ]\n"
	 "}\n"},
};

class MirvoInfo : public Simulator, public ::testing::WithParamInterface<InfoCase> {};

// Catches a framerate credited to the wrong service, a missing list shown
// as empty (or a missing stream list as no streams), a channel without
// answers shown or one with answers left out, and JSON that is not
// well-formed (the whole text is compared).
TEST_P(MirvoInfo, ReportsWhatThePlatformAnswers)
{
	const InfoCase &c = GetParam();
	std::ofstream(work_ + "/camera.ini") << kCamera << c.faults;
	std::vector<std::string> args = {"--camera", "camera.ini", "--", MIRVO_INFO};
	if (*c.option)
		args.push_back(c.option);
	RunResult result = run(args);
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_EQ(result.out, c.expected);
	expect_nothing_left_behind();
}

INSTANTIATE_TEST_SUITE_P(Cameras, MirvoInfo, ::testing::ValuesIn(kCases), mirvo::test::CaseName());

// --channel shows the channel asked for even when nothing answers for it;
// the unknown framerate's sentence holds whether both services failed or a
// hung image control took the whole time-out (video control never asked).
TEST_F(Simulator, InfoShowsTheChannelAskedFor)
{
	const struct {
		const char *faults;
		const char *channel;
	} kAsked[] = {{"", "3"}, {"[fault a]\nhits=service image-control\ndoes=stall\n", "1"}};
	for (const auto &c : kAsked) {
		SCOPED_TRACE(c.faults);
		std::ofstream(work_ + "/camera.ini") << kCamera << c.faults;
		RunResult result = run({"--camera", "camera.ini", "--", MIRVO_INFO, "--timeout=200",
		                        "--channel", c.channel});
		EXPECT_EQ(result.status, 0) << result.err;
		EXPECT_NE(result.out.find(std::string("\nChannel ") + c.channel + ":\n" +
		                          "  Maximum framerate:    unknown (image control gave none in "
		                          "time, nor video control where time was left to ask it)\n"),
		          std::string::npos)
		    << result.out;
		EXPECT_EQ(result.out.find(std::string("Channel ") + (*c.channel == '1' ? "2:" : "1:")),
		          std::string::npos)
		    << result.out;
	}
}

} // namespace
