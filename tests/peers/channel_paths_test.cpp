// SPDX-License-Identifier: MIT
// The paths of a channel at the platform's peers: its image control and video
// control objects and its driver node, as the library, mirvo-info (in C) and
// the simulator build them.
#include "peers/bus_services.h"
#include "peers/driver_abi.h"
#include "tests/peers/c_channel_paths.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace mirvo::test {
namespace {

// ---------------------------------------------------------------------------
// Each channel's three paths, built in C++ and in C. Catches a service
// numbered from the wrong end (image control counts its objects from 0, video
// control and nothing else from 1), a number printed unsigned where the
// platform has always been asked with it signed, and a buffer too small for
// the longest path, which would cut it short. Whether a path is used (a
// negative one is refused by the bus, a long node name by the library) is
// the callers' rule and is tested with them.

struct ChannelPathsCase {
	const char *name;
	uint32_t channel;
	const char *image_control;
	const char *video_control;
	const char *node;
	MIRVO_PRINT_AS_NAME(ChannelPathsCase)
};

const ChannelPathsCase kChannelPaths[] = {
	{"Channel1", 1, "/com/orvex/ImageControl/0/0", "/com/orvex/VideoControl/1", "/dev/cam0"},
	{"Channel2", 2, "/com/orvex/ImageControl/1/0", "/com/orvex/VideoControl/2", "/dev/cam1"},
	{"Channel1000LastNodeOpened", 1000, "/com/orvex/ImageControl/999/0",
	 "/com/orvex/VideoControl/1000", "/dev/cam999"},
	{"Channel0", 0, "/com/orvex/ImageControl/-1/0", "/com/orvex/VideoControl/0", "/dev/cam-1"},
	{"LastChannelBeforeTwoToThe31", 2147483647u, "/com/orvex/ImageControl/2147483646/0",
	 "/com/orvex/VideoControl/2147483647", "/dev/cam2147483646"},
	{"TwoToThe31LongestVideoPath", 2147483648u, "/com/orvex/ImageControl/2147483647/0",
	 "/com/orvex/VideoControl/-2147483648", "/dev/cam2147483647"},
	{"AboveTwoToThe31LongestImagePathAndNode", 2147483649u,
	 "/com/orvex/ImageControl/-2147483648/0", "/com/orvex/VideoControl/-2147483647",
	 "/dev/cam-2147483648"},
	{"HighestChannel", 4294967295u, "/com/orvex/ImageControl/-2/0", "/com/orvex/VideoControl/-1",
	 "/dev/cam-2"},
};

class ChannelPaths : public ::testing::TestWithParam<ChannelPathsCase> {};

TEST_P(ChannelPaths, BuiltAlikeInCAndCpp)
{
	const ChannelPathsCase &c = GetParam();
	char image[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE];
	char video[MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE];
	char node[MIRVO_DRIVER_NODE_PATH_SIZE];
	EXPECT_EQ(std::string(mirvo_bus_image_control_path(image, c.channel)), c.image_control);
	EXPECT_EQ(std::string(mirvo_bus_video_control_path(video, c.channel)), c.video_control);
	EXPECT_EQ(std::string(mirvo_driver_node_path(node, c.channel)), c.node);

	char c_image[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE];
	char c_video[MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE];
	char c_node[MIRVO_DRIVER_NODE_PATH_SIZE];
	EXPECT_EQ(std::string(c_image_control_path(c_image, c.channel)), c.image_control);
	EXPECT_EQ(std::string(c_video_control_path(c_video, c.channel)), c.video_control);
	EXPECT_EQ(std::string(c_driver_node_path(c_node, c.channel)), c.node);
}

INSTANTIATE_TEST_SUITE_P(Peers, ChannelPaths, ::testing::ValuesIn(kChannelPaths), CaseName());

} // namespace
} // namespace mirvo::test
