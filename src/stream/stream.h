/* SPDX-License-Identifier: MIT */
#pragma once

#include "mirvo.h"
#include "src/stream/row_placement.h"

#include <unistd.h>

#include <cstdint>
#include <type_traits>

namespace mirvo::stream {

// Where a stream stands in the daemon's message stream. A frame request
// ends when its message begins to arrive (frame_answer_begun), when the
// stream fails (fail_stream) or with its session (end_session). A stream
// fails by losing its place, or the daemon (fail_stream), or its session
// (end_session), and is in step again only with a new session
// (begin_session).
enum class StreamState : uint8_t {
	// In step, nothing asked: the next bytes on the socket, if any, begin a
	// frame message the application asked for itself.
	kInStep,
	// A frame request went out whose message has not begun to arrive (a
	// wait for it timed out or was cancelled): the next frame call takes
	// that message instead of asking again.
	kAsked,
	// The place in the daemon's message stream is lost, the daemon has gone
	// or the handle holds no session: every frame call fails at once until
	// the stream is reconnected.
	kFailed,
};

// Rows of aligned frames start this many bytes apart at least, in memory
// aligned to the same.
inline constexpr uint32_t kRowAlignment = 16;

// Frame messages in a row whose headers give no frame that fail the stream:
// a daemon whose messages never give a frame (a first Y800 header that
// taught a row length the later frames do not have, or headers that give
// none by themselves) would otherwise have every call return NULL on a
// usable stream, for ever. One odd header in a stream that works is dropped
// alone.
inline constexpr uint8_t kUnfitMessagesToFail = 3;

} // namespace mirvo::stream

// The stream handle. A plain C record from the GLib allocator (g_new0/g_free),
// so it must stay trivially destructible. Its fields are read where they are
// needed and written only by the transitions below, one for each change of
// the stream's state.
struct mirvo_stream {
	int fd;             // the daemon socket; -1 while the handle holds none
	// Options of the open, never changed afterwards.
	bool aligned_rows;  // rows are realigned to a 16-byte stride
	int32_t burst_length;
	// Aligned geometry learnt from the first aligned frame; row_stride 0
	// means not learnt yet.
	uint32_t row_bytes;
	uint32_t row_stride;
	// Bytes of packed rows received at once before they are spread to the
	// stride, decided with the row length.
	uint32_t block_bytes;
	mirvo::stream::StreamState state;
	// Frame messages in a row whose header gave no frame.
	uint8_t unfit_messages;
	// The receive time-out the library last gave the socket, in
	// milliseconds; 0: none, as a new socket has. Lent to the receives that
	// set the time-out (MessageProgress, clear_socket_timeout()), which keep
	// it true to the socket.
	int32_t socket_timeout_ms;
};

static_assert(std::is_trivially_destructible_v<mirvo_stream>);

namespace mirvo::stream {

// A new handle with the options of its open, holding no socket yet.
inline void init_stream(mirvo_stream *stream, bool aligned_rows, int32_t burst_length) noexcept
{
	stream->fd = -1;
	stream->aligned_rows = aligned_rows;
	stream->burst_length = burst_length;
	stream->state = StreamState::kInStep;
}

// The handle takes `fd`, a socket whose daemon session is open (connected by
// the library, or adopted from the application with no receive time-out
// left on it): in step, nothing asked.
inline void begin_session(mirvo_stream *stream, int fd) noexcept
{
	stream->fd = fd;
	stream->socket_timeout_ms = 0;
	stream->unfit_messages = 0;
	stream->state = StreamState::kInStep;
}

// The session ends before the handle is reconnected, with whatever state it
// had: its socket is closed and the stream failed until a new session
// begins. The handle is left holding no descriptor: a number kept after its
// socket was closed would later be someone else's, and closing the stream
// would close that instead.
inline void end_session(mirvo_stream *stream) noexcept
{
	if (stream->fd >= 0)
		::close(stream->fd);
	stream->fd = -1;
	stream->unfit_messages = 0;
	stream->state = StreamState::kFailed;
}

// Frames can no longer come from the stream's session: its place in the
// message stream was lost or the daemon has gone. A request still
// outstanding ends with it.
inline void fail_stream(mirvo_stream *stream) noexcept
{
	stream->state = StreamState::kFailed;
}

inline bool has_failed(const mirvo_stream *stream) noexcept
{
	return stream->state == StreamState::kFailed;
}

// The frame request went out whole.
inline void frame_asked(mirvo_stream *stream) noexcept
{
	stream->state = StreamState::kAsked;
}

inline bool frame_outstanding(const mirvo_stream *stream) noexcept
{
	return stream->state == StreamState::kAsked;
}

inline bool in_step(const mirvo_stream *stream) noexcept
{
	return stream->state == StreamState::kInStep;
}

// A frame message has begun to arrive: the request it answers, if the
// library sent one, is over.
inline void frame_answer_begun(mirvo_stream *stream) noexcept
{
	if (stream->state == StreamState::kAsked)
		stream->state = StreamState::kInStep;
}

// A frame message gave a frame.
inline void frame_taken(mirvo_stream *stream) noexcept
{
	stream->unfit_messages = 0;
}

// A frame message's header gave no frame, the message read to its end or
// not: kUnfitMessagesToFail of them in a row fail the stream.
inline void message_unfit(mirvo_stream *stream) noexcept
{
	if (++stream->unfit_messages >= kUnfitMessagesToFail)
		fail_stream(stream);
}

// Keeps the row length of the stream's first aligned frame for the stream's
// life, with the stride it is placed at; a row length of 0 leaves the
// geometry not learnt (row_stride 0).
inline void learn_row_geometry(mirvo_stream *stream, uint32_t row_bytes) noexcept
{
	stream->row_bytes = row_bytes;
	stream->row_stride = (row_bytes + kRowAlignment - 1) & ~(kRowAlignment - 1);
	stream->block_bytes = block_bytes_for_this_processor();
}

} // namespace mirvo::stream
