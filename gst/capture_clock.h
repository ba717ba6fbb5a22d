/* SPDX-License-Identifier: MIT */
#pragma once

// The daemon stamps each frame with its capture on a clock of its own (in
// microseconds). The element stamps buffers on the pipeline clock, so the
// daemon's timestamps are mapped onto it: the first frame is taken to have
// been captured when it came, and each later one that many microseconds
// after it. A timestamp of no use gives the frame's arrival instead.
//
// Beside the stamp, the clock tells when a frame was really captured, as far
// as it can: a frame that waited through a pause maps far before its
// arrival, too far to stamp by, yet that is when it shows the camera.

#include <gst/gst.h>

namespace mirvo::gst {

// A daemon timestamp that puts a frame's capture further back than this
// before its arrival, or after it, no longer follows the pipeline clock: the
// mapping starts again from that frame's arrival.
constexpr GstClockTime kMaxCaptureAge = GST_SECOND;

class CaptureClock {
public:
	// The clock time at which a frame with the daemon's `timestamp` that
	// came at clock time `arrival` was captured: the timestamp mapped from
	// the anchor, or `arrival` where the timestamp is of no use (0, not after
	// the last one, or mapping the capture after the arrival or more than
	// kMaxCaptureAge before it). A usable timestamp that does not map
	// becomes the new anchor, and `*remapped` (if given) says so. No arrival
	// (no clock) gives none and leaves the mapping as it is.
	//
	// `*captured` (if given) gets when the frame was captured as far as the
	// mapping tells, for judging whether it is out of date: the timestamp
	// mapped on the mapping in force where that lies before the arrival,
	// however far; otherwise what is returned.
	GstClockTime capture(guint64 timestamp, GstClockTime arrival, bool *remapped = nullptr,
	                     GstClockTime *captured = nullptr);

	// Forgets the mapping: the next frame anchors it again from its
	// arrival. For a new session, whose timestamps follow a clock of their
	// own, and after frames of before a pause.
	void restart() { anchored_ = false; }

private:
	bool anchored_ = false;
	guint64 anchor_timestamp_ = 0;
	guint64 last_timestamp_ = 0;
	GstClockTime anchor_clock_ = 0;
};

} // namespace mirvo::gst
