// SPDX-License-Identifier: MIT
#include "src/stream/frame.h"

#include "src/stream/place_rows.h"
#include "src/stream/receive.h"
#include "src/stream/session_protocol.h"

#include <glib.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

// Calls into this namespace are qualified: the public header declares the
// same names globally, and argument-dependent lookup would find those too.
namespace mirvo::stream {
namespace {

struct FrameFree {
	void operator()(mirvo_frame *frame) const noexcept { frame_free(frame); }
};
using FramePtr = std::unique_ptr<mirvo_frame, FrameFree>;

struct PayloadFree {
	void operator()(void *data) const noexcept { std::free(data); }
};
using PayloadPtr = std::unique_ptr<void, PayloadFree>;

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Receives `length` bytes inside a frame message. Anything less (the daemon
// hung up or stalled past the deadline, or the receive failed) loses the
// stream's place in the message stream: the stream is marked failed.
bool receive_in_message(mirvo_stream *stream, void *buffer, std::size_t length,
                        Deadline deadline) noexcept
{
	if (receive_bytes(stream->fd, buffer, length, deadline).outcome == IoOutcome::kDone)
		return true;
	fail_stream(stream);
	return false;
}

// Reads and drops the `length` payload bytes of a frame that fails although
// its header arrived whole, so that the next frame message is read from its
// start. False (and the stream failed) when they do not all arrive.
bool discard_payload(mirvo_stream *stream, uint32_t length, Deadline deadline) noexcept
{
	char scratch[4096];
	while (length > 0) {
		uint32_t chunk = std::min<uint32_t>(length, sizeof(scratch));
		if (!receive_in_message(stream, scratch, chunk, deadline))
			return false;
		length -= chunk;
	}
	return true;
}

// Payload memory follows what arrives: a frame's memory is had at once up
// to this size, which holds every frame a camera streams (a raw 3840 x 2160
// picture of two bytes a pixel takes 15.8 MiB), and beyond it grows,
// doubling, only as the payload fills what there is. So a header that
// announces far more than the daemon sends (up to 4 GiB) commits no more
// than this or twice what has come, and the frames that fit keep the one
// allocation and the one receive they had.
constexpr uint32_t kPayloadAtOnce = 16u << 20;

// The next size of payload memory that has filled `had` of `whole` bytes.
uint32_t grown(uint32_t had, uint32_t whole) noexcept
{
	return had > whole / 2 ? whole : had * 2;
}

// Plain frames keep the payload exactly as the daemon sent it.
bool read_data_plain(mirvo_stream *stream, mirvo_frame *frame, Deadline deadline) noexcept
{
	frame->stride = 0;
	const uint32_t size = frame->size;
	// Nothing to receive; a receive of 0 bytes would wait for a byte that
	// the daemon never sends.
	if (size == 0) {
		message_unfit(stream);
		return false;
	}
	uint32_t had = std::min(size, kPayloadAtOnce);
	PayloadPtr data(std::malloc(had));
	if (!data) {
		discard_payload(stream, size, deadline);
		return false;
	}
	for (uint32_t filled = 0;;) {
		if (!receive_in_message(stream, static_cast<unsigned char *>(data.get()) + filled,
		                        had - filled, deadline))
			return false;
		filled = had;
		if (filled == size)
			break;
		had = grown(had, size);
		void *more = std::realloc(data.get(), had);
		if (!more) {
			discard_payload(stream, size - filled, deadline);
			return false;
		}
		data.release();
		data.reset(more);
	}
	frame->data = data.release();
	return true;
}

// Whether the stream's row length is known, learning it from its first
// aligned frame (its payload / height) when not yet. False when that row
// length is not learnt: a row longer than kPayloadAtOnce, whose memory
// could not follow what arrives (rows are placed whole), and no image's row.
bool rows_known(mirvo_stream *stream, uint32_t payload, uint32_t height) noexcept
{
	if (stream->row_stride != 0)
		return true;
	const uint32_t row_bytes = payload / height;
	if (row_bytes > kPayloadAtOnce)
		return false;
	learn_row_geometry(stream, row_bytes);
	return true;
}

// The bytes the frame's `height` rows take at the learnt stride; 0 when the
// header does not fit the learnt geometry: no rows, or rows of 0 bytes, or
// a payload that is not whole rows of the learnt length (reading it by rows
// would take bytes of the next message or leave some of this one behind),
// or a layout that would not fit in 32 bits.
uint32_t aligned_frame_size(mirvo_stream *stream, uint32_t payload, uint32_t height) noexcept
{
	if (height == 0 || !rows_known(stream, payload, height))
		return 0;
	const uint32_t row_bytes = stream->row_bytes;
	if (row_bytes == 0 || static_cast<uint64_t>(row_bytes) * height != payload)
		return 0;
	const uint64_t size = static_cast<uint64_t>(stream->row_stride) * height;
	return size > kMaxU32 ? 0 : static_cast<uint32_t>(size);
}

// Each frame's rows are placed by the learnt row length and the frame's own
// height. A header that does not fit fails after its payload has been read
// and dropped, and no more than the header's size is ever read, so the
// stream stays usable whatever the header says.
void *read_data_aligned_by(mirvo_stream *stream, mirvo_frame *frame, Deadline deadline) noexcept
{
	const uint32_t payload = frame->size;
	const uint32_t size = aligned_frame_size(stream, payload, frame->height);
	if (size == 0) {
		discard_payload(stream, payload, deadline);
		message_unfit(stream);
		return nullptr;
	}
	// row_stride is a multiple of 16, so the buffer size is one as well.
	frame->stride = stream->row_stride;
	frame->size = size;

	// Memory for the rows, as for plain frames, follows what arrives:
	// enough rows for kPayloadAtOnce at once, then twice as many each time
	// those are placed (the rows placed so far are moved along).
	const uint32_t stride = stream->row_stride;
	const uint32_t height = frame->height;
	uint32_t rows = std::min(height, std::max<uint32_t>(1, kPayloadAtOnce / stride));
	void *raw = nullptr;
	if (posix_memalign(&raw, kRowAlignment, std::size_t(rows) * stride) != 0) {
		discard_payload(stream, payload, deadline);
		return nullptr;
	}
	PayloadPtr data(raw);
	for (uint32_t placed = 0;;) {
		auto *base = static_cast<unsigned char *>(data.get());
		if (!place_rows(stream->fd, base + std::size_t(placed) * stride, stream->row_bytes,
		                stride, rows - placed, stream->block_bytes, deadline)) {
			fail_stream(stream);
			return nullptr;
		}
		placed = rows;
		if (placed == height)
			break;
		rows = grown(rows, height);
		if (posix_memalign(&raw, kRowAlignment, std::size_t(rows) * stride) != 0) {
			discard_payload(stream, (height - placed) * stream->row_bytes, deadline);
			return nullptr;
		}
		std::memcpy(raw, base, std::size_t(placed) * stride);
		data.reset(raw);
	}
	frame->data = data.release();
	return frame->data;
}

// Whether the next frame message can be taken without waiting: all of it
// has arrived, or the daemon has hung up (or the socket failed), so that
// taking it now decides its outcome. Looks without taking anything: the
// header is peeked at for the payload's size (a message reads exactly that
// many bytes after its header, however it turns out).
bool message_ready(const mirvo_stream *stream) noexcept
{
	pollfd state{stream->fd, POLLIN | POLLRDHUP, 0};
	if (::poll(&state, 1, 0) < 0)
		return false;
	if (state.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))
		return true;
	int queued = 0;
	if (::ioctl(stream->fd, FIONREAD, &queued) != 0 ||
	    queued < static_cast<int>(sizeof(daemon::frame_header)))
		return false;
	daemon::frame_header header;
	if (::recv(stream->fd, &header, sizeof(header), MSG_PEEK | MSG_DONTWAIT) !=
	    static_cast<ssize_t>(sizeof(header)))
		return false;
	return static_cast<uint64_t>(queued) >= sizeof(header) + uint64_t(header.size);
}

// Right after the request, a wait in poll() first saves a receive that
// would find nothing; where the kernel bounds the wait in the receive
// itself, neither is needed. False when the answer has not begun: with the
// request still outstanding on a time-out or a cancel, else with the stream
// failed.
bool wait_for_answer(mirvo_stream *stream, Deadline deadline) noexcept
{
	if (deadline.blocks() || kernel_waits(deadline))
		return true;
	const IoResult waited = wait_ready(stream->fd, POLLIN, deadline);
	if (waited.outcome == IoOutcome::kDone)
		return true;
	if (waited.outcome != IoOutcome::kTimedOut && waited.outcome != IoOutcome::kCancelled)
		fail_stream(stream);
	return false;
}

// Receives the header of a frame message by `deadline`. False when it does
// not come whole: with the frame still asked for when not a byte of it
// arrived in time or before the wait was cancelled (the frame is still to
// come), else with the stream failed, its place in the message stream lost.
bool receive_header(mirvo_stream *stream, daemon::frame_header *header, Deadline deadline) noexcept
{
	const IoResult got = receive_bytes(stream->fd, header, sizeof(*header), deadline);
	if ((got.outcome == IoOutcome::kTimedOut || got.outcome == IoOutcome::kCancelled) &&
	    got.bytes == 0)
		return false;
	frame_answer_begun(stream);
	if (got.outcome == IoOutcome::kDone)
		return true;
	fail_stream(stream);
	return false;
}

// The frame record of `header`, its data still to come; NULL when its memory
// cannot be had.
mirvo_frame *new_frame(const daemon::frame_header &header) noexcept
{
	mirvo_frame *frame = g_try_new0(mirvo_frame, 1);
	if (!frame)
		return nullptr;
	frame->size = header.size;
	frame->width = header.width;
	frame->height = header.height;
	frame->timestamp = header.timestamp;
	return frame;
}

// What the caller knows of a frame message as its receive begins.
struct MessageStart {
	// The whole message has been seen to have arrived.
	bool all_there = false;
	// Its request has just gone out, so that it cannot have begun to
	// arrive and a bounded wait begins with the wait.
	bool just_asked = false;
};

// Receives one frame message by `deadline`. NULL when no frame comes of it:
// with the frame still asked for when not a byte of the message arrived in
// time or before the wait was cancelled (the frame is still to come), or
// with the stream failed when its place in the message stream was lost;
// otherwise the message was read to its end and gave no frame (its header
// did not fit, its memory failed).
mirvo_frame *receive_frame(mirvo_stream *stream, Deadline message_deadline,
                           MessageStart start = MessageStart{}) noexcept
{
	MessageProgress progress{sizeof(daemon::frame_header), start.all_there};
	progress.socket_timeout_ms = &stream->socket_timeout_ms;
	const Deadline deadline = message_deadline.for_message(&progress);
	// Past the deadline before the message is begun, it is begun only when
	// all of it is there; else the frame is still to come.
	if (!start.all_there && deadline.passed()) {
		if (!message_ready(stream))
			return nullptr;
		progress.all_there = true;
	}
	if (start.just_asked && !wait_for_answer(stream, deadline))
		return nullptr;
	daemon::frame_header header;
	if (!receive_header(stream, &header, deadline))
		return nullptr;
	progress.left = header.size;
	progress.whole = true;

	// Memory that cannot be had fails this frame alone: its payload is read
	// and dropped so that the next frame message is read from its start.
	FramePtr frame(new_frame(header));
	if (!frame) {
		discard_payload(stream, header.size, deadline);
		return nullptr;
	}
	const bool filled = stream->aligned_rows
	                        ? read_data_aligned_by(stream, frame.get(), deadline) != nullptr
	                        : read_data_plain(stream, frame.get(), deadline);
	if (!filled)
		return nullptr;
	frame_taken(stream);
	return frame.release();
}

// Sends the frame request by `deadline` unless one is outstanding already.
// False when it did not go out: with the stream failed when the daemon has
// gone or took no request in time (a daemon that does not read its socket),
// or usable, with nothing asked, when the wait was cancelled before a byte
// of the request went out.
bool ask_for_frame(mirvo_stream *stream, Deadline deadline) noexcept
{
	if (frame_outstanding(stream))
		return true;
	const IoResult sent = request_frame(stream, deadline);
	if (sent.outcome == IoOutcome::kDone) {
		frame_asked(stream);
		return true;
	}
	if (sent.outcome != IoOutcome::kCancelled || sent.bytes > 0)
		fail_stream(stream);
	return false;
}

// Bursts are retired: a stream opened for them gets no frames at all. Zero
// and negative lengths mean one frame per request.
bool burst_refused(const mirvo_stream *stream) noexcept
{
	return stream->burst_length >= 2;
}

// The blocking calls wait in the kernel without limit: a receive time-out
// that a bounded call gave the socket is taken back first. False (and the
// stream failed) when it cannot be.
bool ready_to_block(mirvo_stream *stream) noexcept
{
	if (clear_socket_timeout(stream->fd, &stream->socket_timeout_ms))
		return true;
	fail_stream(stream);
	return false;
}

} // namespace

mirvo_frame *get_frame(mirvo_stream *stream) noexcept
{
	if (!stream || burst_refused(stream) || has_failed(stream) || !ready_to_block(stream))
		return nullptr;
	if (!ask_for_frame(stream, Deadline::never()))
		return nullptr;
	return receive_frame(stream, Deadline::never());
}

mirvo_frame *get_frame_timeout(mirvo_stream *stream, int timeout_ms, int cancel_fd) noexcept
{
	if (!stream || burst_refused(stream) || has_failed(stream))
		return nullptr;
	const Deadline deadline = Deadline::after(timeout_ms, cancel_fd);
	// A cancelling descriptor that cannot be waited on would end every
	// wait at once, a time-out on every call for ever: the stream fails
	// instead, with nothing sent.
	if (!deadline.cancel_usable()) {
		fail_stream(stream);
		return nullptr;
	}
	// A wait without limit waits in the kernel as the blocking calls do:
	// the receive time-out an earlier bounded call left is taken back first.
	if (deadline.unlimited() && !ready_to_block(stream))
		return nullptr;
	MessageStart start;
	start.just_asked = !frame_outstanding(stream);
	if (!ask_for_frame(stream, deadline))
		return nullptr;
	// Not waiting at all, a message that has only begun to arrive is left
	// alone: taken now, its rest would be a stall past the time-out and
	// fail the stream, although the daemon is only sending it. This is the
	// call an event loop asks with: right after the request went out, the
	// answer cannot have arrived, and nothing is looked at.
	start.all_there = timeout_ms == 0;
	if (start.all_there && (start.just_asked || !message_ready(stream)))
		return nullptr;
	mirvo_frame *frame = receive_frame(stream, deadline, start);
	// A message that gave no frame leaves the stream in step with nothing
	// asked for. The next frame is asked for at once, so that a NULL result
	// on a usable stream always leaves a request outstanding, whose answer
	// is what makes the descriptor readable for an event loop.
	if (!frame && in_step(stream))
		ask_for_frame(stream, deadline);
	return frame;
}

bool stream_failed(const mirvo_stream *stream) noexcept
{
	return !stream || has_failed(stream) || burst_refused(stream);
}

mirvo_frame *read_frame(mirvo_stream *stream) noexcept
{
	if (!stream || has_failed(stream) || !ready_to_block(stream))
		return nullptr;
	return receive_frame(stream, Deadline::never());
}

void *read_data_aligned(mirvo_stream *stream, mirvo_frame *frame) noexcept
{
	if (!stream || !frame || has_failed(stream) || !ready_to_block(stream))
		return nullptr;
	void *data = read_data_aligned_by(stream, frame, Deadline::never());
	if (data)
		frame_taken(stream);
	return data;
}

void frame_free(mirvo_frame *frame) noexcept
{
	if (!frame)
		return;
	// Memory from malloc and from posix_memalign is returned by free() alike.
	std::free(frame->data);
	g_free(frame);
}

} // namespace mirvo::stream
