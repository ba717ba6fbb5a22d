/* SPDX-License-Identifier: MIT */
#pragma once

// The calls the platform service stand-ins record for the library's
// framerate reads, to compare with what PlatformServices::take_calls() gives.

#include "sim/dbus/platform_services.h"

#include <string>

namespace mirvo::test {

// Properties.Get of image control's framerate on object `object` (counted
// from 0: channel - 1).
inline sim::ServiceCall image_read(const std::string &object)
{
	return {bus::kImageControlName, "/com/orvex/ImageControl/" + object + "/0",
	        bus::kPropertiesInterface, "Get",
	        "('com.orvex.ImageControlStream', 'SensorMaxFramerate')"};
}

// Properties.Get of video control's framerate on object `object` (counted
// from 1: the channel).
inline sim::ServiceCall video_read(const std::string &object)
{
	return {bus::kVideoControlName, "/com/orvex/VideoControl/" + object,
	        bus::kPropertiesInterface, "Get", "('com.orvex.VideoControl', 'MaxFramerate')"};
}

} // namespace mirvo::test
