/* SPDX-License-Identifier: MIT */
#pragma once

// The platform's D-Bus services, scripted per test, on the program's private
// system bus (SystemBus, registered in bus_environment.cpp).

#include "tests/support/case_name.h"
#include "tests/support/glib_log_capture.h"
#include "sim/dbus/platform_services.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/system_bus.h"

#include <gtest/gtest.h>

#include <string>

namespace mirvo::test {

class QueryTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(SystemBus::address().empty());
		std::string error;
		ASSERT_TRUE(services_.start(SystemBus::address(), &error)) << error;
		take_logs();
		take_glib_warnings();
	}

	void TearDown() override
	{
		services_.stop();
		// GIO complains (and returns without an error) about arguments it
		// refuses; none of that may happen on the library's behalf.
		EXPECT_EQ(take_glib_warnings(), std::vector<std::string>());
	}

	// The stream cache lists one stream; image control gives channel 1's
	// framerate (30 fps) and video control a different one for channel 1
	// (25 fps), which only a read that falls back would see; channel 2 has
	// neither, so its read asks both services.
	bool serve_a_stream_and_two_channels()
	{
		sim::ControlScript image;
		image.framerates = {{0, 30000}};
		sim::ControlScript video;
		video.framerates = {{1, 25000}};
		return services_.set_cache(sim::CacheScript{true, {"image/jpeg a=1"}, {}}) &&
		       services_.set_image_control(image) && services_.set_video_control(video);
	}

	sim::PlatformServices services_;
};

} // namespace mirvo::test
