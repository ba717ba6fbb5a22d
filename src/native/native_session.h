/* SPDX-License-Identifier: MIT */
#pragma once

#include "peers/driver_abi.h"
#include "mirvo.h"
#include "src/query/bus_call.h"

#include <cstdint>
#include <optional>
#include <type_traits>

// The native session handle. A plain C record from the GLib allocator
// (g_new0/g_free), so it must stay trivially destructible.
struct mirvo_native {
	int fd;                     // the open device node
	uint32_t image_offset[2];   // mapping offsets of the image buffers, from the driver
	void *image[2];             // the mapped image buffers
	int slot;                   // the slot the driver fills next, 0 or 1
	uint32_t request_offset[2]; // mapping offsets of the request pages, from the driver
	mirvo::driver::native_request *request[2];
	mirvo::driver::vidstream_setup *setup;  // kept until close
	// The length both image buffers were mapped with. The copy in the
	// request pages is the driver's to rewrite, so unmapping never reads it.
	uint32_t image_length;
	// The driver refused the current slot's queue command: its buffer holds
	// the image it held when it was last handed out, and must be queued again
	// before it is waited for.
	bool slot_unqueued;
};

static_assert(std::is_trivially_destructible_v<mirvo_native>);

namespace mirvo::native {

// The frame period in microseconds for a framerate in thousandths of a frame
// per second, worked out in single precision and truncated, so that it is the
// same number on every architecture: 30000 gives 33333, 15 gives 66666668,
// 0 gives 0.
int32_t frame_period_from_framerate(int32_t framerate) noexcept;

// The frame period for the channel's maximum framerate, read through `bus`
// (NULL: a connection of the read's own); 0 when the framerate cannot be
// read.
int32_t native_frame_period(uint32_t channel, query::BusCall *bus = nullptr) noexcept;

// Bytes of one image buffer: width and height rounded up to 16, 2 bytes a
// pixel. Computed wide; the driver takes 32 bits.
uint64_t image_buffer_length(uint32_t width, uint32_t height) noexcept;

// The setup block for the stream object.
void fill_setup(driver::vidstream_setup *setup, uint32_t width, uint32_t height,
                int32_t period) noexcept;

// Opens the device node at `path` and sets up both slots. NULL on failure,
// with everything acquired given back.
mirvo_native *native_open_device(const char *path, uint32_t width, uint32_t height,
                                 int32_t period) noexcept;

// Opens channel `channel` (from 1) on its node. The framerate is read through
// `bus` (NULL: a connection of the read's own).
mirvo_native *open_native_channel(uint32_t channel, uint32_t width, uint32_t height,
                                  query::BusCall *bus = nullptr) noexcept;
// 0 once the driver accepted the queue command, else a negated errno value;
// a refused slot is queued again by the next get_image_native().
int start_native(mirvo_native *native) noexcept;
// The current slot's image once the driver has filled it, with the other
// slot queued; NULL (logged) when none is filled within one second.
void *get_image_native(mirvo_native *native) noexcept;
// 0 once the device is closed, else close()'s negated errno value.
int close_native(mirvo_native *native) noexcept;

} // namespace mirvo::native
