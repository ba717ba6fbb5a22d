/* SPDX-License-Identifier: MIT */
#pragma once

// Going back to PLAYING after a pause. The element always has a frame on its
// way (asked for as soon as the last one came), and GstBaseSrc may hold a
// buffer made before the pause: both may show the camera as it was before
// it. Frames captured more than a frame interval before the resume are
// dropped, as sources of live pictures do, and the first buffer passed on
// is marked as a discontinuity.
//
// The change to PLAYING marks the resume before the streaming thread goes
// on; create() takes it there, and the pad probe checks the buffers pushed
// until one passes.

#include "gst/capture_clock.h"

#include <gst/gst.h>

namespace mirvo::gst {

class Resume {
public:
	// The change from READY to PAUSED: the next change to PLAYING is the
	// first, no resume.
	void reset();

	// The change to PLAYING at clock time `now` (GST_CLOCK_TIME_NONE: no
	// clock): a resume unless it is the first since reset().
	void play(GstClockTime now);

	// GstBaseSrc's start(): no frames of before a resume are still to come.
	void start() { stale_left_ = 0; }

	// In create(), before it takes a frame: a resume marked since makes the
	// frame waiting in the element and the one asked for suspect.
	void take();

	// Whether a frame captured at `capture` (GST_CLOCK_TIME_NONE: not known)
	// is one of those suspect frames and was captured more than
	// `frame_duration` (none: 0) before the resume: it is dropped. Once the
	// suspect frames are through, `clock` starts its mapping again from the
	// frames asked for since.
	bool stale(GstClockTime capture, GstClockTime frame_duration, CaptureClock *clock);

	// create() made a buffer of a frame captured at `capture`.
	void made(GstClockTime capture) { last_capture_ = capture; }

	enum class Pushed { kPass, kDrop, kDiscont };

	// The pad probe's verdict on a buffer pushed: until one passes after a
	// resume, one made before create() took the resume (it waited through
	// the pause in GstBaseSrc) is dropped when it was captured more than
	// `frame_duration` before the resume, and the first one passed on is a
	// discontinuity.
	Pushed check_pushed(GstClockTime frame_duration);

private:
	// Written by the change to PLAYING before the streaming thread goes on.
	bool played_ = false;
	GstClockTime resumed_at_ = GST_CLOCK_TIME_NONE;
	// A resume that create() has not taken yet, and one whose first buffer
	// the pad probe has not seen.
	gint resumed_ = 0;
	gint unchecked_ = 0;
	// In the streaming thread: the capture of the last buffer made, and how
	// many of the frames asked for before the resume are still to come.
	GstClockTime last_capture_ = GST_CLOCK_TIME_NONE;
	int stale_left_ = 0;
};

} // namespace mirvo::gst
