// SPDX-License-Identifier: MIT
// The resolution lists through the shared library, against the stand-in
// resolution-list library: each function passes its argument and its own
// selector, and hands back exactly what it got.
#include "tests/support/case_name.h"
#include "mirvo.h"
#include "tests/support/syslog_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace mirvo::test {
namespace {

// The stand-in resolution-list library answers what the simulator gives it
// in the environment; here the test gives it a camera of two channels, each
// (channel, selector) pair with its own list, so a swapped selector, a
// changed channel number or a result replaced on the way shows as the
// wrong text; a channel the camera lacks gives NULL.
struct Setting {
	const char *name;
	const char *value;
};
const Setting kCamera[] = {
	{"MIRVO_SIM_CHANNELS", "1,2"},
	{"MIRVO_SIM_RESOLUTIONS_1_3", "1920x1080,1280x720,1024x768,800x600,640x480,320x240"},
	{"MIRVO_SIM_RESOLUTIONS_1_7", "1920x1080,1280x720,640x480"},
	{"MIRVO_SIM_RESOLUTIONS_2_3", "1280x960,1280x720,800x600,640x480"},
	{"MIRVO_SIM_RESOLUTIONS_2_7", "1280x960,640x480"},
};

struct ResolutionCase {
	const char *name;
	char *(*function)(uint32_t);
	uint32_t channel;
	const char *list;  // nullptr: NULL
	bool simulated;    // with the camera above; false: no simulator at all
	MIRVO_PRINT_AS_NAME(ResolutionCase)
};

const ResolutionCase kResolutionCases[] = {
	{"AllOfChannel1", mirvo_get_resolutions_list, 1,
	 "1920x1080,1280x720,1024x768,800x600,640x480,320x240", true},
	{"OptimalOfChannel1", mirvo_get_optimal_resolutions_list, 1, "1920x1080,1280x720,640x480", true},
	{"AllOfChannel2", mirvo_get_resolutions_list, 2, "1280x960,1280x720,800x600,640x480", true},
	{"OptimalOfChannel2", mirvo_get_optimal_resolutions_list, 2, "1280x960,640x480", true},
	{"AllOfUnknownChannel", mirvo_get_resolutions_list, 3, nullptr, true},
	{"OptimalOfUnknownChannel", mirvo_get_optimal_resolutions_list, 0, nullptr, true},
	// Outside a simulator no camera is invented: a platform without lists.
	{"AllWithoutSimulator", mirvo_get_resolutions_list, 1, nullptr, false},
	{"OptimalWithoutSimulator", mirvo_get_optimal_resolutions_list, 2, nullptr, false},
};

class Resolutions : public ::testing::TestWithParam<ResolutionCase> {
protected:
	void SetUp() override
	{
		for (const Setting &setting : kCamera)
			if (GetParam().simulated)
				setenv(setting.name, setting.value, 1);
			else
				unsetenv(setting.name);
	}
	void TearDown() override
	{
		for (const Setting &setting : kCamera)
			unsetenv(setting.name);
	}
};

TEST_P(Resolutions, ForwardsChannelAndSelectorAndReturnsTheResult)
{
	const ResolutionCase &c = GetParam();
	take_logs();
	char *list = c.function(c.channel);
	if (c.list)
		EXPECT_STREQ(list, c.list);
	else
		EXPECT_EQ(list, nullptr);
	// The caller owns the text: released with free(), as documented.
	std::free(list);
	EXPECT_EQ(take_logs(), std::vector<LogLine>());
}

INSTANTIATE_TEST_SUITE_P(ResolutionLists, Resolutions, ::testing::ValuesIn(kResolutionCases),
                         mirvo::test::CaseName());

} // namespace
} // namespace mirvo::test
