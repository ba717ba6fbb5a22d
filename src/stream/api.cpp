// SPDX-License-Identifier: MIT
// Exported functions of the stream client: forwarders into mirvo::stream,
// whose internals are all noexcept (memory that cannot be had is a failure
// result, not an exception) and so are called directly.
#include "mirvo.h"

#include "src/log.h"
#include "src/stream/frame.h"
#include "src/stream/open_stream.h"
#include "src/stream/receive.h"
#include "src/stream/safe_io.h"
#include "src/stream/session_protocol.h"

#include <glib.h>
#include <syslog.h>

extern "C" {

// These calls carry one handle through its life: an open call makes it, the frame calls take it
// and mirvo_close_stream ends it. Each frame is a record of its own, to be given to
// mirvo_frame_free. The frame accessors answer NULL with NULL or 0, so the result of a failed
// receive can be passed to them unchecked.
mirvo_stream *mirvo_open_stream(const char *media_type, const char *media_props) noexcept
{
	return mirvo::stream::open_stream_common("mirvo_open_stream", media_type, media_props, true);
}

// Wraps a descriptor the caller already has: the arguments are checked as for an ordinary open,
// but no session is set up.
mirvo_stream *mirvo_get_open_stream(const char *media_type, const char *media_props,
                                    int fd) noexcept
{
	return mirvo::stream::get_open_stream(media_type, media_props, fd);
}

int mirvo_get_stream_fd(const mirvo_stream *stream) noexcept
{
	return stream ? stream->fd : -1;
}

void mirvo_close_stream(mirvo_stream *stream) noexcept
{
	mirvo::stream::close_stream(stream);
}

int mirvo_connect(mirvo_stream *stream, const char *source, const char *props) noexcept
{
	if (!stream)
		return 0;
	// The properties go on as given; the rewriting that an open does before connect_session is not
	// done on this path.
	return mirvo::stream::connect_session(stream, source, props) ? 1 : 0;
}

mirvo_frame *mirvo_get_frame(mirvo_stream *stream) noexcept
{
	return mirvo::stream::get_frame(stream);
}

// Sends no request, unlike mirvo_get_frame, so with none outstanding it can wait without limit.
mirvo_frame *read_frame(mirvo_stream *stream) noexcept
{
	return mirvo::stream::read_frame(stream);
}

// Changes the frame's size from payload bytes to buffer bytes: 300 bytes in 3 rows, as the
// stream's first aligned frame, give rows of 100, a stride of 112 and a size of 336.
void *read_data_aligned(mirvo_stream *stream, mirvo_frame *frame) noexcept
{
	return mirvo::stream::read_data_aligned(stream, frame);
}

void *mirvo_frame_data(const mirvo_frame *frame) noexcept
{
	return frame ? frame->data : nullptr;
}

uint32_t mirvo_frame_size(const mirvo_frame *frame) noexcept
{
	return frame ? frame->size : 0;
}

uint32_t mirvo_frame_width(const mirvo_frame *frame) noexcept
{
	return frame ? frame->width : 0;
}

uint32_t mirvo_frame_height(const mirvo_frame *frame) noexcept
{
	return frame ? frame->height : 0;
}

// 0 is also the answer for a plain frame, whose payload is kept as sent.
uint32_t mirvo_frame_stride(const mirvo_frame *frame) noexcept
{
	return frame ? frame->stride : 0;
}

uint64_t mirvo_frame_timestamp(const mirvo_frame *frame) noexcept
{
	return frame ? frame->timestamp : 0;
}

void mirvo_frame_free(mirvo_frame *frame) noexcept
{
	mirvo::stream::frame_free(frame);
}

// Bursts were dropped from the daemon; the names stay for old programs.
mirvo_burst *mirvo_get_burst(mirvo_stream *, uint32_t) noexcept
{
	mirvo::log_line(LOG_WARNING, "%s(): is no longer supported", "mirvo_get_burst");
	return nullptr;
}

void mirvo_burst_free(mirvo_burst *burst) noexcept
{
	mirvo::log_line(LOG_WARNING, "%s(): is no longer supported", "mirvo_burst_free");
	g_free(burst);
}

int safe_recv(int fd, void *buffer, size_t length, int flags) noexcept
{
	return mirvo::stream::safe_recv(fd, buffer, length, flags);
}

int safe_read(int fd, void *buffer, size_t length) noexcept
{
	return mirvo::stream::safe_read(fd, buffer, length);
}

int safe_send(int fd, const void *buffer, size_t length, int flags) noexcept
{
	return mirvo::stream::safe_send(fd, buffer, length, flags);
}

// Extension: bounded waits.

mirvo_stream *mirvo_open_stream_timeout(const char *media_type, const char *media_props,
                                        int timeout_ms) noexcept
{
	return mirvo::stream::open_stream_common("mirvo_open_stream_timeout", media_type,
	                                         media_props, true,
	                                         mirvo::stream::Deadline::after(timeout_ms));
}

// With a time-out of 0, the call that sends the request returns NULL; a later call takes the
// message only once all of it has arrived or the daemon has hung up.
mirvo_frame *mirvo_get_frame_timeout(mirvo_stream *stream, int timeout_ms) noexcept
{
	return mirvo::stream::get_frame_timeout(stream, timeout_ms);
}

// Tells a frame that is merely late from a stream that will give no more; a NULL stream counts as
// failed.
int mirvo_stream_failed(const mirvo_stream *stream) noexcept
{
	return mirvo::stream::stream_failed(stream) ? 1 : 0;
}

// Extension: cancellable waits and why an open failed.

const char *mirvo_open_error_text(int32_t error) noexcept
{
	return mirvo::stream::open_error_text(error);
}

mirvo_stream *mirvo_open_stream_full(const char *media_type, const char *media_props,
                                     int timeout_ms, int cancel_fd,
                                     mirvo_open_result *result) noexcept
{
	return mirvo::stream::open_stream_common("mirvo_open_stream_full", media_type, media_props,
	                                         true,
	                                         mirvo::stream::Deadline::after(timeout_ms, cancel_fd),
	                                         result);
}

mirvo_frame *mirvo_get_frame_full(mirvo_stream *stream, int timeout_ms, int cancel_fd) noexcept
{
	return mirvo::stream::get_frame_timeout(stream, timeout_ms, cancel_fd);
}

} // extern "C"
