// SPDX-License-Identifier: MIT
#include "tests/support/native_fixture.h"

#include <string>
#include <vector>

namespace mirvo::test {

// Starts the framerate services with scripts that hold no framerates and clears camera records and
// logs, so each test begins alike; TearDown then checks for leftovers.
void NativeTest::SetUp()
{
	ASSERT_FALSE(SystemBus::address().empty());
	std::string error;
	ASSERT_TRUE(services_.start(SystemBus::address(), &error)) << error;
	sim::ControlScript silent;
	ASSERT_TRUE(services_.set_image_control(silent));
	ASSERT_TRUE(services_.set_video_control(silent));
	sim::camera_reset();
	sim::camera_set_frame_period_us(0);
	take_logs();
	take_glib_warnings();
}

void NativeTest::TearDown()
{
	// Read before camera_reset(), which clears the records.
	EXPECT_EQ(sim::camera_open_nodes(), 0u) << "a camera node was left open";
	EXPECT_EQ(sim::camera_live_mappings(), 0u) << "a camera mapping was left mapped";
	sim::camera_reset();
	services_.stop();
	EXPECT_EQ(take_glib_warnings(), std::vector<std::string>());
}

void NativeTest::set_framerate(uint32_t channel, int32_t framerate)
{
	// Channels count from 1. Earlier channels stay in the map, so each new script repeats their
	// framerates.
	framerates_[channel - 1] = framerate;
	sim::ControlScript script;
	script.framerates = framerates_;
	ASSERT_TRUE(services_.set_image_control(script));
}

} // namespace mirvo::test
