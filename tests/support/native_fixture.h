/* SPDX-License-Identifier: MIT */
#pragma once

// A fixture for native sessions on the camera driver stand-in: records and
// faults cleared, slots done at once, no session outliving its test, and the
// platform's framerate services on the program's private system bus
// (SystemBus, registered in bus_environment.cpp).

#include "sim/driver/camera_driver.h"
#include "tests/support/glib_log_capture.h"
#include "sim/dbus/platform_services.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/system_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace mirvo::test {

class NativeTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// The maximum framerate that image control reports for `channel` from
	// now on. Channels without one have no framerate: both services are
	// asked and neither answers.
	void set_framerate(uint32_t channel, int32_t framerate);

	sim::PlatformServices services_;

private:
	std::map<uint32_t, int32_t> framerates_;  // by image control object, channel - 1
};

} // namespace mirvo::test
