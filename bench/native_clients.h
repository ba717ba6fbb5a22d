/* SPDX-License-Identifier: MIT */
#pragma once

// Native images, on the camera driver stand-in linked into this program. It
// is told to make a queued slot ready at once, so that the driver's pace
// does not hide the cost of the clients; the slot is still filled with the
// whole image inside the queue command, in this process, which both clients
// pay alike. Both count the waits themselves and take the commands from the
// stand-in's records.

#include "bench/client.h"

#include <cstdint>
#include <vector>

namespace mirvo::bench {

struct NativeCase {
	const char *name;
	uint32_t channel;
	uint32_t width;
	uint32_t height;
};

std::vector<NativeCase> native_cases();

// The protocol's minimum per image: wait for the current slot, then queue
// the other one, on a session set up by hand.
ClientFactory raw_native_client(uint32_t channel, uint32_t width, uint32_t height);

// mirvo_get_image_native() on a started session.
ClientFactory native_library_client(uint32_t channel, uint32_t width, uint32_t height);

} // namespace mirvo::bench
