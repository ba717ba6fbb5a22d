// SPDX-License-Identifier: MIT
// mirvosrc's timing in a GstHarness against the daemon stand-in: the
// running time, duration, sequence and daemon timestamp of each buffer, the
// capture times on the pipeline clock, the latency, and what a pause drops.
// The mapping of timestamps itself is driven without an element in
// capture_clock_test.cpp and resume_test.cpp.
#include "tests/gst/gst_fixture.h"
#include "tests/support/case_name.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace mirvo::test {
namespace {

using namespace std::chrono_literals;

// Live timing: each buffer carries the running time at which its frame came,
// a frame's duration, its sequence number, and the daemon's own timestamp
// (microseconds) in a reference timestamp meta in nanoseconds, as a
// GstClockTime; only the first is a discont; the latency is one frame.
// Catches buffers without time, stamps that go back, and a daemon timestamp
// lost or in the wrong unit.
TEST_F(SrcTest, BuffersCarryRunningTimeAndTheDaemonsTimestamp)
{
	serve_what_is_asked(5000);
	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=25/1");
	gst_harness_use_systemclock(h.get());
	gst_harness_play(h.get());

	GstCaps *reference = gst_caps_new_empty_simple("timestamp/x-mirvo-daemon");
	GstClockTime previous = GST_CLOCK_TIME_NONE;
	for (uint64_t n = 0; n < 4; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		GstClock *clock = gst_element_get_clock(h->element);
		ASSERT_NE(clock, nullptr);
		GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(h->element);
		gst_object_unref(clock);

		GstClockTime pts = GST_BUFFER_PTS(buffer.get());
		ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
		EXPECT_LE(pts, running);
		if (GST_CLOCK_TIME_IS_VALID(previous)) {
			EXPECT_GT(pts, previous);
		}
		previous = pts;
		EXPECT_EQ(GST_BUFFER_DURATION(buffer.get()), GST_SECOND / 25);
		EXPECT_EQ(GST_BUFFER_OFFSET(buffer.get()), n);
		EXPECT_EQ(GST_BUFFER_OFFSET_END(buffer.get()), n + 1);
		EXPECT_EQ(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT), n == 0);

		GstReferenceTimestampMeta *meta =
			gst_buffer_get_reference_timestamp_meta(buffer.get(), reference);
		ASSERT_NE(meta, nullptr);
		EXPECT_EQ(meta->timestamp, (5000u + n * 40000u) * GST_USECOND);
	}
	gst_caps_unref(reference);
	EXPECT_EQ(gst_harness_query_latency(h.get()), GST_SECOND / 25);
}

// Frames come late by differing amounts; their stamps are the daemon's
// capture times on the pipeline clock, a frame interval apart whatever the
// delay, and the latency leaves downstream room to wait. Catches buffers
// stamped with their arrival, which carries the delivery's jitter, and a
// maximum latency that makes a synchronising sink ask for queues.
TEST_F(SrcTest, PtsFollowTheDaemonsCaptureTimes)
{
	constexpr int64_t kPeriodUs = 200000;  // 5 fps
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::FrameSource source(format);
	auto start = std::make_shared<int64_t>(0);
	const uint64_t first_timestamp = 7000000;
	sim::SessionScript script;
	script.pull = sim::frames([source, start, first_timestamp](uint32_t n) {
		// Captured n periods after the first frame was asked for, sent 100
		// to 300 ms later (the first at once). The element maps the stamps
		// from the first frame's arrival, and takes the arrival for a frame
		// whose stamp maps later than it: the least delay leaves the first
		// frame 100 ms to get through the element, also under valgrind.
		if (n == 0)
			*start = g_get_monotonic_time();
		int64_t delay = n == 0 ? 0 : 100000 * (1 + (n * 7) % 3);
		int64_t due = *start + n * kPeriodUs + delay;
		int64_t now = g_get_monotonic_time();
		if (due > now)
			g_usleep(gulong(due - now));
		sim::Frame frame = source.frame(n);
		frame.timestamp = first_timestamp + n * kPeriodUs;
		return frame.message();
	});
	daemon_->set_script(script);

	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=5/1");
	gst_harness_use_systemclock(h.get());
	gst_harness_play(h.get());
	GstClockTime first = GST_CLOCK_TIME_NONE;
	for (uint64_t n = 0; n < 6; ++n) {
		BufferPtr buffer(gst_harness_pull(h.get()));
		ASSERT_NE(buffer, nullptr);
		GstClockTime pts = GST_BUFFER_PTS(buffer.get());
		ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(pts));
		if (n == 0)
			first = pts;
		EXPECT_EQ(pts - first, n * kPeriodUs * GST_USECOND) << "frame " << n;
	}
	GstQuery *query = gst_query_new_latency();
	ASSERT_TRUE(gst_pad_peer_query(h->sinkpad, query));
	gboolean live = FALSE;
	GstClockTime min = 0, max = 0;
	gst_query_parse_latency(query, &live, &min, &max);
	gst_query_unref(query);
	EXPECT_TRUE(live);
	EXPECT_EQ(min, GST_SECOND / 5);
	EXPECT_TRUE(!GST_CLOCK_TIME_IS_VALID(max) || max >= min + 20 * GST_MSECOND);
}

constexpr int64_t kPausePeriodUs = 40000;

// Sessions that answer each PULL at 25 fps from their start, each frame
// stamped with the time it is sent; `pulls` (if given) counts the PULLs.
sim::SessionScript paced_frames(std::shared_ptr<std::atomic<int>> pulls = nullptr)
{
	sim::FrameFormat format;
	format.width = 64;
	format.height = 48;
	sim::FrameSource source(format);
	auto due = std::make_shared<int64_t>(g_get_monotonic_time());
	sim::SessionScript script;
	script.pull = sim::frames([source, due, pulls](uint32_t n) {
		if (pulls)
			++*pulls;
		int64_t now = g_get_monotonic_time();
		if (*due > now)
			g_usleep(gulong(*due - now));
		*due = std::max(*due + kPausePeriodUs, g_get_monotonic_time());
		sim::Frame frame = source.frame(n);
		frame.timestamp = uint64_t(g_get_real_time());
		return frame.message();
	});
	return script;
}

// The first buffer after a resume at `resumed` (real time, microseconds):
// a discontinuity sent at most a frame interval before it (plus
// scheduling), and the next one no discontinuity.
void expect_fresh_after_resume(GstHarness *h, uint64_t resumed)
{
	BufferPtr buffer(gst_harness_pull(h));
	ASSERT_NE(buffer, nullptr);
	EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
	GstCaps *reference = gst_caps_new_empty_simple("timestamp/x-mirvo-daemon");
	GstReferenceTimestampMeta *meta =
		gst_buffer_get_reference_timestamp_meta(buffer.get(), reference);
	gst_caps_unref(reference);
	ASSERT_NE(meta, nullptr);
	const uint64_t captured = meta->timestamp / GST_USECOND;
	EXPECT_GE(captured + 2 * kPausePeriodUs, resumed)
		<< "captured " << (int64_t(resumed) - int64_t(captured)) / 1000
		<< " ms before streaming went on";
	buffer.reset(gst_harness_pull(h));
	ASSERT_NE(buffer, nullptr);
	EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(buffer.get(), GST_BUFFER_FLAG_DISCONT));
}

// How long a pause lasts.
struct PauseCase {
	const char *name;
	std::chrono::milliseconds pause;
	MIRVO_PRINT_AS_NAME(PauseCase)
};

class SrcPauseTest : public SrcTest, public ::testing::WithParamInterface<PauseCase> {};

// After a pause the frame asked for before it, captured then, is not passed
// on as new: the first buffer is a frame captured after streaming went on,
// marked as a discontinuity. Catches a stale first picture stamped as new,
// also after a pause too long for the frame's timestamp to stamp it by.
TEST_P(SrcPauseTest, ResumingDropsTheFrameOfBeforeThePause)
{
	daemon_->set_script(paced_frames());
	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=25/1");
	gst_harness_use_systemclock(h.get());
	gst_harness_play(h.get());
	for (int n = 0; n < 3; ++n)
		ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	gst_element_set_state(h->element, GST_STATE_PAUSED);
	ASSERT_NE(gst_element_get_state(h->element, nullptr, nullptr, GST_CLOCK_TIME_NONE),
	          GST_STATE_CHANGE_FAILURE);
	std::this_thread::sleep_for(GetParam().pause);
	while (GstBuffer *queued = gst_harness_try_pull(h.get()))
		gst_buffer_unref(queued);
	const uint64_t resumed = uint64_t(g_get_real_time());
	gst_element_set_state(h->element, GST_STATE_PLAYING);
	expect_fresh_after_resume(h.get(), resumed);
}

const PauseCase kPauseCases[] = {
	{"HalfASecond", 500ms},
	{"LongerThanTheTimestampsStampBy", 1500ms},
};

INSTANTIATE_TEST_SUITE_P(Gst, SrcPauseTest, ::testing::ValuesIn(kPauseCases), CaseName());

// The daemon restarts while the element is paused, and the element (with
// reconnect) opens the stream again more than a second before the resume:
// the frames of the new session asked for in the pause are dropped as well.
// Catches one of them passed on as new because the new session's mapping
// started in the pause.
TEST_F(SrcTest, ResumingDropsTheFirstFrameOfAStreamOpenedInThePause)
{
	daemon_->set_script(paced_frames());
	HarnessPtr h = harness("image/jpeg, width=64, height=48, framerate=25/1",
	                       {{"reconnect", "true"}});
	gst_harness_use_systemclock(h.get());
	gst_harness_play(h.get());
	for (int n = 0; n < 3; ++n)
		ASSERT_NE(BufferPtr(gst_harness_pull(h.get())), nullptr);
	const std::string path = daemon_->path();
	daemon_->stop();
	gst_element_set_state(h->element, GST_STATE_PAUSED);
	ASSERT_NE(gst_element_get_state(h->element, nullptr, nullptr, GST_CLOCK_TIME_NONE),
	          GST_STATE_CHANGE_FAILURE);

	auto pulls = std::make_shared<std::atomic<int>>(0);
	daemon_ = std::make_unique<sim::FakeDaemon>(path);
	daemon_->set_script(paced_frames(pulls));
	ASSERT_TRUE(daemon_->start());
	// The back-off grows to 0.8 s at most by then; a generous bound.
	for (auto waited = 0ms; *pulls == 0 && waited < 10s; waited += 10ms)
		std::this_thread::sleep_for(10ms);
	ASSERT_GT(*pulls, 0) << "the stream was not opened again while paused";
	std::this_thread::sleep_for(1500ms);
	while (GstBuffer *queued = gst_harness_try_pull(h.get()))
		gst_buffer_unref(queued);
	const uint64_t resumed = uint64_t(g_get_real_time());
	gst_element_set_state(h->element, GST_STATE_PLAYING);
	expect_fresh_after_resume(h.get(), resumed);
}

} // namespace
} // namespace mirvo::test
