/* SPDX-License-Identifier: MIT */
#pragma once

#include "peers/daemon_protocol.h"
#include "src/stream/stream.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// One received frame. A plain C record from the GLib allocator (g_new0/g_free),
// so it must stay trivially destructible. The payload comes from the system
// allocator (malloc for plain frames, posix_memalign for aligned ones) and is
// owned by the record.
struct mirvo_frame {
	void *data;
	uint32_t size;    // bytes of payload memory
	uint32_t width;   // pixels, from the header
	uint32_t height;  // rows, from the header
	uint32_t stride;  // 0 for plain frames, the stream's row stride for aligned ones
	uint64_t timestamp;
};

static_assert(std::is_trivially_destructible_v<mirvo_frame>);

namespace mirvo::stream {

// Asks for the next frame and receives it. NULL, with nothing sent, for a
// stream whose burst length is 2 or more.
mirvo_frame *get_frame(mirvo_stream *stream) noexcept;

// Asks for the next frame unless a request is outstanding and waits at most
// `timeout_ms` for it (negative: no limit), and only until `cancel_fd` (when
// 0 or more) is readable. NULL with the stream usable when the frame has not
// begun to arrive in time or before the cancel (it stays asked for), or when
// the message gave no frame (the next one is then asked for); NULL with the
// stream failed when its place in the message stream was lost, a cancel
// inside the message included.
mirvo_frame *get_frame_timeout(mirvo_stream *stream, int timeout_ms, int cancel_fd = -1) noexcept;

// True when frames can no longer come from the stream: its place in the
// message stream was lost, the daemon has gone, or its burst length refuses
// every request. True for NULL.
bool stream_failed(const mirvo_stream *stream) noexcept;

// Receives one frame message that has already been asked for.
mirvo_frame *read_frame(mirvo_stream *stream) noexcept;

// Receives the payload of `frame` (header fields set) into rows at the
// stream's aligned stride and sets data, size and stride. NULL on failure,
// with the frame's data left NULL.
void *read_data_aligned(mirvo_stream *stream, mirvo_frame *frame) noexcept;

void frame_free(mirvo_frame *frame) noexcept;

} // namespace mirvo::stream
