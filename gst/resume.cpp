// SPDX-License-Identifier: MIT
#include "gst/resume.h"

namespace mirvo::gst {

namespace {

// Whether a capture lies more than a frame interval before the resume.
bool before(GstClockTime capture, GstClockTime resumed_at, GstClockTime frame_duration)
{
	GstClockTime margin = GST_CLOCK_TIME_IS_VALID(frame_duration) ? frame_duration : 0;
	return GST_CLOCK_TIME_IS_VALID(capture) && GST_CLOCK_TIME_IS_VALID(resumed_at) &&
	       capture + margin < resumed_at;
}

} // namespace

void Resume::reset()
{
	played_ = false;
	g_atomic_int_set(&resumed_, 0);
	g_atomic_int_set(&unchecked_, 0);
}

void Resume::play(GstClockTime now)
{
	if (played_) {
		// The streaming thread waits for PLAYING: what it has made stays as
		// it is until this change goes on.
		resumed_at_ = now;
		g_atomic_int_set(&resumed_, 1);
		g_atomic_int_set(&unchecked_, 1);
	}
	played_ = true;
}

void Resume::take()
{
	if (g_atomic_int_compare_and_exchange(&resumed_, 1, 0))
		stale_left_ = 2;  // the frame waiting in the element, and the one asked for
}

bool Resume::stale(GstClockTime capture, GstClockTime frame_duration, CaptureClock *clock)
{
	if (stale_left_ == 0)
		return false;
	--stale_left_;
	bool old = before(capture, resumed_at_, frame_duration);
	// A fresh frame means the ones after it are fresh too.
	if (!old)
		stale_left_ = 0;
	if (stale_left_ == 0)
		clock->restart();
	return old;
}

Resume::Pushed Resume::check_pushed(GstClockTime frame_duration)
{
	if (!g_atomic_int_get(&unchecked_))
		return Pushed::kPass;
	if (g_atomic_int_get(&resumed_) && before(last_capture_, resumed_at_, frame_duration))
		return Pushed::kDrop;
	g_atomic_int_set(&unchecked_, 0);
	return Pushed::kDiscont;
}

} // namespace mirvo::gst
