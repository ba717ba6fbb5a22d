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
};

static_assert(std::is_trivially_destructible_v<mirvo_stream>);
