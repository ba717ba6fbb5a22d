/* SPDX-License-Identifier: MIT */
#pragma once

#include "mirvo.h"

#include <cstdint>
#include <type_traits>

// The stream handle. A plain C record from the GLib allocator (g_new0/g_free),
// so it must stay trivially destructible.
struct mirvo_stream {
	int fd;             // the daemon socket
	bool aligned_rows;  // rows are realigned to a 16-byte stride
	int32_t burst_length;
	// Aligned geometry learnt from the first aligned frame; row_stride 0
	// means not learnt yet.
	uint32_t row_bytes;
	uint32_t row_stride;
	// Bytes of packed rows received at once before they are spread to the
	// stride, decided with the row length.
	uint32_t block_bytes;
	// A frame request was sent whose message has not begun to arrive (a
	// wait for it timed out); the next frame call takes that message instead
	// of asking again.
	bool frame_requested;
	// The place in the daemon's message stream is lost, or the daemon has
	// gone: every frame call fails at once until the stream is reconnected.
	bool failed;
	// Frame messages in a row whose header gave no frame; at
	// kUnfitMessagesToFail the stream has failed.
	uint8_t unfit_messages;
	// The receive time-out the library last gave the socket, in
	// milliseconds; 0: none, as a new socket has.
	int32_t socket_timeout_ms;
};

static_assert(std::is_trivially_destructible_v<mirvo_stream>);
