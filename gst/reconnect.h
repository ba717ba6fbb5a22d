/* SPDX-License-Identifier: MIT */
#pragma once

// Reopening a stream after a failure (reconnect=true): the first attempt
// after kFirstRetryMs, each further one after twice the last, never more
// than kMaxRetryMs, until a frame comes.

#include <glib.h>

namespace mirvo::gst {

constexpr guint kFirstRetryMs = 100;
constexpr guint kMaxRetryMs = 5000;

class Reconnect {
public:
	// How long to wait before the next attempt.
	guint delay_ms() const { return delay_ms_; }

	// The wait of delay_ms() is over (or was cut short): the next one is
	// twice as long, up to the maximum.
	void waited() { delay_ms_ = MIN(delay_ms_ * 2, kMaxRetryMs); }

	// A frame came: the next failure waits kFirstRetryMs again. reset(),
	// as the camera is taken again, also forgets an attempt deferred.
	void succeeded() { delay_ms_ = kFirstRetryMs; }
	void reset()
	{
		delay_ms_ = kFirstRetryMs;
		pending_ = false;
	}

	// The open in the change to PAUSED failed: create() waits before it
	// tries again, which take_pending() tells it once.
	void defer() { pending_ = true; }
	bool take_pending()
	{
		bool pending = pending_;
		pending_ = false;
		return pending;
	}

private:
	guint delay_ms_ = kFirstRetryMs;
	bool pending_ = false;
};

} // namespace mirvo::gst
