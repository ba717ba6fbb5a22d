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

// Each (channel, selector) pair of the stand-in's table has its own list, so
// a swapped selector, a changed channel number or a result replaced on the
// way shows as the wrong text; a channel the table lacks gives NULL.

struct ResolutionCase {
	const char *name;
	char *(*function)(uint32_t);
	uint32_t channel;
	const char *list;  // nullptr: NULL
	MIRVO_PRINT_AS_NAME(ResolutionCase)
};

const ResolutionCase kResolutionCases[] = {
	{"AllOfChannel1", mirvo_get_resolutions_list, 1,
	 "1920x1080,1280x720,1024x768,800x600,640x480,320x240"},
	{"OptimalOfChannel1", mirvo_get_optimal_resolutions_list, 1, "1920x1080,1280x720,640x480"},
	{"AllOfChannel2", mirvo_get_resolutions_list, 2, "1280x960,1280x720,800x600,640x480"},
	{"OptimalOfChannel2", mirvo_get_optimal_resolutions_list, 2, "1280x960,640x480"},
	{"AllOfUnknownChannel", mirvo_get_resolutions_list, 3, nullptr},
	{"OptimalOfUnknownChannel", mirvo_get_optimal_resolutions_list, 0, nullptr},
};

class Resolutions : public ::testing::TestWithParam<ResolutionCase> {};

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
