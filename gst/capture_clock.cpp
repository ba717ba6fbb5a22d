// SPDX-License-Identifier: MIT
#include "gst/capture_clock.h"

namespace mirvo::gst {

GstClockTime CaptureClock::capture(guint64 timestamp, GstClockTime arrival, bool *remapped,
                                   GstClockTime *captured)
{
	GstClockTime unused = arrival;
	if (!captured)
		captured = &unused;
	*captured = arrival;
	if (remapped)
		*remapped = false;
	if (!GST_CLOCK_TIME_IS_VALID(arrival))
		return arrival;
	// A timestamp that does not move on is the daemon's clock misbehaving,
	// not a capture: the mapping stays for the frames after it.
	if (timestamp == 0 || (anchored_ && timestamp <= last_timestamp_))
		return arrival;
	last_timestamp_ = timestamp;
	if (anchored_) {
		guint64 since = timestamp - anchor_timestamp_;
		if (since <= (G_MAXUINT64 - anchor_clock_) / GST_USECOND) {
			GstClockTime mapped = anchor_clock_ + since * GST_USECOND;
			if (mapped <= arrival) {
				*captured = mapped;
				if (arrival - mapped <= kMaxCaptureAge)
					return mapped;
			}
		}
		if (remapped)
			*remapped = true;
	}
	anchored_ = true;
	anchor_timestamp_ = timestamp;
	anchor_clock_ = arrival;
	return arrival;
}

} // namespace mirvo::gst
