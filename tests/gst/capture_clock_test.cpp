// SPDX-License-Identifier: MIT
// The mapping of the daemon's frame timestamps to the pipeline clock, driven
// with timestamps and arrivals: the first frame anchors it at its arrival,
// later ones follow the daemon's clock, and a timestamp of no use gives the
// arrival. Catches stamps that carry the delivery's jitter, a mapping thrown
// away by one bad timestamp, captures stamped after their arrival or long
// before it, and an overflow on a timestamp far from the anchor; and beside
// the stamp, the capture that a frame which waited through a pause is judged
// by, lost where the stamp falls back to the arrival.
#include "tests/support/case_name.h"
#include "gst/capture_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirvo::gst {
namespace {

constexpr GstClockTime kNone = GST_CLOCK_TIME_NONE;
constexpr GstClockTime kMs = GST_MSECOND;
// The capture judged by is the capture time given.
constexpr GstClockTime kSame = GST_CLOCK_TIME_NONE - 1;

// One frame (its daemon timestamp in microseconds, the clock time it came,
// the capture time expected, whether the mapping starts again there and the
// capture it is judged by), or with `restart` a new session.
struct Step {
	guint64 timestamp;
	GstClockTime arrival;
	GstClockTime capture;
	bool remapped = false;
	bool restart = false;
	GstClockTime captured = kSame;
};

constexpr Step restart()
{
	return {0, 0, 0, false, true};
}

struct ClockCase {
	const char *name;
	std::vector<Step> steps;
	MIRVO_PRINT_AS_NAME(ClockCase)
};

const ClockCase kClockCases[] = {
	{"LateFramesKeepTheirCaptureTimes",
	 {{1000, 5000 * kMs, 5000 * kMs},
	  {41000, 5150 * kMs, 5040 * kMs},
	  {81000, 5190 * kMs, 5080 * kMs},
	  {121000, 5900 * kMs, 5120 * kMs}}},
	{"ZeroTimestampGivesTheArrivalAndKeepsTheMapping",
	 {{1000, 5000 * kMs, 5000 * kMs}, {0, 5100 * kMs, 5100 * kMs}, {81000, 5150 * kMs, 5080 * kMs}}},
	{"RepeatedOrEarlierTimestampGivesTheArrivalAndKeepsTheMapping",
	 {{1000, 5000 * kMs, 5000 * kMs},
	  {41000, 5050 * kMs, 5040 * kMs},
	  {41000, 5090 * kMs, 5090 * kMs},
	  {21000, 5100 * kMs, 5100 * kMs},
	  {81000, 5100 * kMs, 5080 * kMs}}},
	{"CaptureAfterTheArrivalMapsAgainFromIt",
	 {{1000, 5000 * kMs, 5000 * kMs},
	  {201000, 5100 * kMs, 5100 * kMs, true},
	  {241000, 5150 * kMs, 5140 * kMs}}},
	{"CaptureMoreThanASecondBackMapsAgainFromTheArrival",
	 {{1000, 5000 * kMs, 5000 * kMs},
	  {41000, 6041 * kMs, 6041 * kMs, true, false, 5040 * kMs},
	  {81000, 6090 * kMs, 6081 * kMs}}},
	{"CaptureExactlyASecondBackStillMaps",
	 {{1000, 5000 * kMs, 5000 * kMs}, {41000, 6040 * kMs, 5040 * kMs}}},
	{"CaptureAtTheArrivalMaps",
	 {{1000, 5000 * kMs, 5000 * kMs}, {41000, 5040 * kMs, 5040 * kMs}}},
	// Without a clock there is no time to give, and the frame anchors nothing.
	{"NoClockGivesNoTimeAndAnchorsNothing",
	 {{1000, kNone, kNone}, {41000, 5000 * kMs, 5000 * kMs}, {81000, 5050 * kMs, 5040 * kMs}}},
	{"TimestampTooFarFromTheAnchorMapsAgainWithoutOverflow",
	 {{1, 5000 * kMs, 5000 * kMs}, {G_MAXUINT64, 6000 * kMs, 6000 * kMs, true}}},
	// A new session's timestamps follow a clock of their own, lower ones too.
	{"RestartAnchorsAtTheNextArrival",
	 {{900000, 5000 * kMs, 5000 * kMs},
	  restart(),
	  {1000, 5500 * kMs, 5500 * kMs},
	  {41000, 5560 * kMs, 5540 * kMs}}},
	// A frame that waited through a pause is stamped with its arrival, but
	// shows the camera as it was when the daemon took it.
	{"FrameOfBeforeAPauseWasCapturedThen",
	 {{1000, 5000 * kMs, 5000 * kMs},
	  {41000, 10040 * kMs, 10040 * kMs, true, false, 5040 * kMs},
	  {81000, 10090 * kMs, 10080 * kMs}}},
	{"CaptureAfterTheArrivalWasNoLaterThanIt",
	 {{1000, 5000 * kMs, 5000 * kMs}, {201000, 5100 * kMs, 5100 * kMs, true, false, 5100 * kMs}}},
	// A new session's timestamps map nothing of before it.
	{"FirstFrameOfASessionWasCapturedAsItCame",
	 {{900000, 5000 * kMs, 5000 * kMs},
	  restart(),
	  {1000, 8000 * kMs, 8000 * kMs},
	  {41000, 10100 * kMs, 10100 * kMs, true, false, 8040 * kMs}}},
	{"RestartBeforeAnyFrameChangesNothing",
	 {restart(), {1000, 5000 * kMs, 5000 * kMs}, {41000, 5050 * kMs, 5040 * kMs}}},
};

class CaptureClockSteps : public ::testing::TestWithParam<ClockCase> {};

TEST_P(CaptureClockSteps, MapTimestampsToTheClock)
{
	CaptureClock clock;
	int n = 0;
	for (const Step &step : GetParam().steps) {
		SCOPED_TRACE("step " + std::to_string(n++));
		if (step.restart) {
			clock.restart();
			continue;
		}
		bool remapped = !step.remapped;
		GstClockTime captured = 0;
		EXPECT_EQ(clock.capture(step.timestamp, step.arrival, &remapped, &captured), step.capture);
		EXPECT_EQ(remapped, step.remapped);
		EXPECT_EQ(captured, step.captured == kSame ? step.capture : step.captured);
	}
}

INSTANTIATE_TEST_SUITE_P(Gst, CaptureClockSteps, ::testing::ValuesIn(kClockCases),
                         test::CaseName());

} // namespace
} // namespace mirvo::gst
