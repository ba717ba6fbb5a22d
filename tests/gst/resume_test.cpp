// SPDX-License-Identifier: MIT
// What a resume drops, driven through the calls the element makes: the
// changes to PLAYING, create() taking the resume and checking the frames it
// gets, and the pad probe checking the buffers pushed. Catches a stale
// picture passed on as new after a pause, a fresh one dropped, frames
// dropped after the first pause of all, a mapping of timestamps kept across
// the pause, and a resume buffer not marked as a discontinuity.
#include "tests/support/case_name.h"
#include "gst/resume.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirvo::gst {
namespace {

constexpr GstClockTime kNone = GST_CLOCK_TIME_NONE;
constexpr GstClockTime kMs = GST_MSECOND;
constexpr GstClockTime kFrame = 40 * kMs;  // 25 fps

enum class Op {
	kReset,    // the change from READY to PAUSED
	kPlay,     // the change to PLAYING at `time`
	kStart,    // GstBaseSrc's start()
	kTake,     // create() begins
	kStale,    // create() got a frame captured at `time`: dropped?
	kMade,     // create() made a buffer of a frame captured at `time`
	kPushed,   // the probe's verdict on a buffer pushed
	kCapture,  // the capture clock maps a frame (`timestamp`, arrival `time`)
};

using Pushed = Resume::Pushed;

struct Step {
	Op op;
	GstClockTime time = kNone;
	bool dropped = false;           // kStale
	Pushed pushed = Pushed::kPass;  // kPushed
	GstClockTime duration = kFrame; // kStale, kPushed
	guint64 timestamp = 0;          // kCapture
	GstClockTime capture = kNone;   // kCapture: the capture time it gives
};

Step play(GstClockTime at)
{
	return {Op::kPlay, at};
}
Step stale(GstClockTime capture, bool dropped, GstClockTime duration = kFrame)
{
	return {Op::kStale, capture, dropped, Pushed::kPass, duration};
}
Step made(GstClockTime capture)
{
	return {Op::kMade, capture};
}
Step pushed(Pushed verdict)
{
	return {Op::kPushed, kNone, false, verdict};
}
Step mapped(guint64 timestamp, GstClockTime arrival, GstClockTime capture)
{
	Step step{Op::kCapture, arrival};
	step.timestamp = timestamp;
	step.capture = capture;
	return step;
}
const Step kReset{Op::kReset};
const Step kStart{Op::kStart};
const Step kTake{Op::kTake};

struct ResumeCase {
	const char *name;
	std::vector<Step> steps;
	MIRVO_PRINT_AS_NAME(ResumeCase)
};

const ResumeCase kResumeCases[] = {
	{"FirstPlayIsNoResume",
	 {kReset, play(1000 * kMs), kTake, stale(500 * kMs, false), made(500 * kMs),
	  pushed(Pushed::kPass)}},
	// The frame waiting in the element and the one asked for: both from
	// before the pause, then streaming goes on as usual.
	{"BothFramesOfBeforeAreDropped",
	 {kReset, play(1000 * kMs), play(10000 * kMs), kTake, stale(9000 * kMs, true),
	  stale(9500 * kMs, true), stale(5000 * kMs, false)}},
	{"AFreshFrameEndsTheCheck",
	 {kReset, play(1000 * kMs), play(10000 * kMs), kTake, stale(10010 * kMs, false),
	  stale(5000 * kMs, false)}},
	{"WithinAFrameIntervalIsFresh",
	 {kReset, play(1000 * kMs), play(10000 * kMs), kTake, stale(9961 * kMs, false)}},
	{"WithoutARateNoMargin",
	 {kReset, play(1000 * kMs), play(10000 * kMs), kTake, stale(9990 * kMs, true, kNone)}},
	{"UnknownCaptureIsKept",
	 {kReset, play(1000 * kMs), play(10000 * kMs), kTake, stale(kNone, false)}},
	{"NoClockAtTheResumeDropsNothing",
	 {kReset, play(1000 * kMs), play(kNone), kTake, stale(9000 * kMs, false)}},
	{"ResetMakesTheNextPlayTheFirst",
	 {kReset, play(1000 * kMs), kReset, play(10000 * kMs), kTake, stale(5000 * kMs, false),
	  pushed(Pushed::kPass)}},
	{"StartForgetsTheFramesOfBefore",
	 {kReset, play(1000 * kMs), play(10000 * kMs), kTake, kStart, stale(5000 * kMs, false)}},
	{"ResumeTakenOnce",
	 {kReset, play(1000 * kMs), play(10000 * kMs), kTake, stale(10010 * kMs, false), kTake,
	  stale(5000 * kMs, false)}},
	// Once the frames of before are through, the mapping starts again from
	// the next frame's arrival rather than carry on from before the pause.
	{"TheClockStartsAgainAfterTheFramesOfBefore",
	 {kReset, mapped(1000, 9900 * kMs, 9900 * kMs), play(1000 * kMs), play(10000 * kMs), kTake,
	  stale(9000 * kMs, true), stale(10000 * kMs, false), mapped(41000, 10200 * kMs, 10200 * kMs),
	  mapped(81000, 10250 * kMs, 10240 * kMs)}},
	{"ClockKeptWhileFramesOfBeforeMayCome",
	 {kReset, mapped(1000, 9900 * kMs, 9900 * kMs), play(1000 * kMs), play(10000 * kMs), kTake,
	  stale(9000 * kMs, true), mapped(41000, 10100 * kMs, 9940 * kMs)}},
	// A buffer made before the pause waited in GstBaseSrc: the probe drops
	// it until create() has taken the resume, and marks the first passed on.
	{"BufferOfBeforeThePauseIsDropped",
	 {kReset, play(1000 * kMs), made(9000 * kMs), play(10000 * kMs), pushed(Pushed::kDrop),
	  kTake, stale(10010 * kMs, false), made(10010 * kMs), pushed(Pushed::kDiscont),
	  pushed(Pushed::kPass)}},
	{"FreshBufferAfterTheResumeIsADiscontinuity",
	 {kReset, play(1000 * kMs), made(9990 * kMs), play(10000 * kMs), pushed(Pushed::kDiscont),
	  pushed(Pushed::kPass)}},
	{"BufferMadeAfterTheResumeIsNotDropped",
	 {kReset, play(1000 * kMs), made(9000 * kMs), play(10000 * kMs), kTake,
	  pushed(Pushed::kDiscont)}},
	{"ResetEndsTheProbesCheck",
	 {kReset, play(1000 * kMs), made(9000 * kMs), play(10000 * kMs), kReset,
	  pushed(Pushed::kPass)}},
};

class ResumeSteps : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeSteps, DropWhatCameBeforeThePause)
{
	Resume resume;
	CaptureClock clock;
	int n = 0;
	for (const Step &step : GetParam().steps) {
		SCOPED_TRACE("step " + std::to_string(n++));
		switch (step.op) {
		case Op::kReset:
			resume.reset();
			break;
		case Op::kPlay:
			resume.play(step.time);
			break;
		case Op::kStart:
			resume.start();
			break;
		case Op::kTake:
			resume.take();
			break;
		case Op::kStale:
			EXPECT_EQ(resume.stale(step.time, step.duration, &clock), step.dropped);
			break;
		case Op::kMade:
			resume.made(step.time);
			break;
		case Op::kPushed:
			EXPECT_EQ(int(resume.check_pushed(step.duration)), int(step.pushed));
			break;
		case Op::kCapture:
			EXPECT_EQ(clock.capture(step.timestamp, step.time), step.capture);
			break;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Gst, ResumeSteps, ::testing::ValuesIn(kResumeCases), test::CaseName());

} // namespace
} // namespace mirvo::gst
