// SPDX-License-Identifier: MIT
// The back-off between attempts to reopen a stream: 0.1 s, twice as long
// each further time up to 5 s, back to 0.1 s once a frame came; an open
// deferred in the change to PAUSED is waited for once. Catches a back-off
// that never grows, grows past its cap, or keeps growing after the stream
// came back.
#include "gst/reconnect.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirvo::gst {
namespace {

TEST(Reconnect, DoublesUpToTheMaximumUntilAFrameComes)
{
	Reconnect retry;
	std::vector<guint> delays;
	for (int n = 0; n < 9; ++n) {
		delays.push_back(retry.delay_ms());
		retry.waited();
	}
	EXPECT_EQ(delays, (std::vector<guint>{100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000}));
	retry.succeeded();
	EXPECT_EQ(retry.delay_ms(), 100u);
}

TEST(Reconnect, DeferredOpenIsWaitedForOnce)
{
	Reconnect retry;
	EXPECT_FALSE(retry.take_pending());
	retry.defer();
	EXPECT_TRUE(retry.take_pending());
	EXPECT_FALSE(retry.take_pending());

	retry.waited();
	retry.defer();
	retry.reset();
	EXPECT_FALSE(retry.take_pending());
	EXPECT_EQ(retry.delay_ms(), 100u);
}

} // namespace
} // namespace mirvo::gst
