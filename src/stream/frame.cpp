#include "frame.h"

#include "safe_io.h"
#include "session_protocol.h"

#include <glib.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

// Rows handed to one scatter receive. The list of pieces lives on the stack
// (1 KiB here, 512 bytes on the 32-bit camera), small enough for the small
// stacks some application threads run on, and needs no allocation that
// could fail in the middle of a frame.
constexpr uint32_t kRowsPerReceive = 64;

// True when exactly `length` bytes arrived. A shorter count means the daemon
// hung up in the middle of the payload: the buffer's tail holds nothing.
bool receive_exact(int fd, void *buffer, uint32_t length) noexcept
{
	int received = mirvo::stream::safe_recv(fd, buffer, length, MSG_WAITALL);
	return received >= 0 && static_cast<uint32_t>(received) == length;
}

// Reads and drops the `length` payload bytes of a frame that fails although
// its header arrived whole, so that the next frame message is read from its
// start. Stops early if the daemon hangs up.
void discard_payload(int fd, uint32_t length) noexcept
{
	char scratch[4096];
	while (length > 0) {
		uint32_t chunk = std::min<uint32_t>(length, sizeof(scratch));
		if (!receive_exact(fd, scratch, chunk))
			return;
		length -= chunk;
	}
}

// Receives `height` rows of `row_bytes` bytes each straight into their places
// `stride` apart from `base`, with one scatter receive per kRowsPerReceive
// rows. MSG_WAITALL makes each call wait for all its rows; a call that still
// comes back short (a signal, or a cap on the transfer) is continued where
// it stopped. False when the daemon hung up or the receive failed.
bool receive_rows(int fd, unsigned char *base, uint32_t row_bytes, uint32_t stride,
                  uint32_t height) noexcept
{
	iovec batch[kRowsPerReceive];
	for (uint32_t row = 0; row < height;) {
		const uint32_t count = std::min(height - row, kRowsPerReceive);
		for (uint32_t i = 0; i < count; ++i) {
			batch[i].iov_base = base + static_cast<std::size_t>(row + i) * stride;
			batch[i].iov_len = row_bytes;
		}
		iovec *next = batch;
		std::size_t left = count;
		while (left > 0) {
			msghdr message{};
			message.msg_iov = next;
			message.msg_iovlen = left;
			ssize_t received = ::recvmsg(fd, &message, MSG_WAITALL);
			if (received < 0 && errno == EINTR)
				continue;
			if (received <= 0)
				return false;
			auto moved = static_cast<std::size_t>(received);
			while (left > 0 && moved >= next->iov_len) {
				moved -= next->iov_len;
				++next;
				--left;
			}
			if (left > 0) {
				next->iov_base = static_cast<unsigned char *>(next->iov_base) + moved;
				next->iov_len -= moved;
			}
		}
		row += count;
	}
	return true;
}

// Plain frames keep the payload exactly as the daemon sent it.
bool read_data_plain(int fd, mirvo_frame *frame) noexcept
{
	frame->stride = 0;
	// Nothing to receive; a receive of 0 bytes would wait for a byte that
	// the daemon never sends.
	if (frame->size == 0)
		return false;
	PayloadPtr data(std::malloc(frame->size));
	if (!data) {
		discard_payload(fd, frame->size);
		return false;
	}
	if (!receive_exact(fd, data.get(), frame->size))
		return false;
	frame->data = data.release();
	return true;
}

} // namespace

mirvo_frame *get_frame(mirvo_stream *stream) noexcept
{
	if (!stream)
		return nullptr;
	// Bursts are retired: a stream opened for them gets no frames at all.
	// Zero and negative lengths mean one frame per request.
	if (stream->burst_length >= 2)
		return nullptr;
	if (!request_frame(stream))
		return nullptr;
	return mirvo::stream::read_frame(stream);
}

mirvo_frame *read_frame(mirvo_stream *stream) noexcept
{
	if (!stream)
		return nullptr;
	frame_header header;
	int received = mirvo::stream::safe_recv(stream->fd, &header, sizeof(header), 0);
	if (received != static_cast<int>(sizeof(header)))
		return nullptr;

	// Memory that cannot be had fails this frame alone: its payload is read
	// and dropped so that the next frame message is read from its start.
	FramePtr frame(g_try_new0(mirvo_frame, 1));
	if (!frame) {
		discard_payload(stream->fd, header.size);
		return nullptr;
	}
	frame->size = header.size;
	frame->width = header.width;
	frame->height = header.height;
	frame->timestamp = header.timestamp;

	bool filled = stream->aligned_rows
	                  ? mirvo::stream::read_data_aligned(stream, frame.get()) != nullptr
	                  : read_data_plain(stream->fd, frame.get());
	if (!filled)
		return nullptr;
	return frame.release();
}

// The row length is learnt from the first aligned frame (its size / height)
// and kept for the stream's life; each later frame's rows are placed by that
// length and the frame's own height. A header that does not fit that
// geometry, or whose layout would not fit in 32 bits, fails after its payload
// has been read and dropped, and no more than the header's size is ever
// read, so the stream stays usable whatever the header says.
void *read_data_aligned(mirvo_stream *stream, mirvo_frame *frame) noexcept
{
	if (!stream || !frame)
		return nullptr;
	const int fd = stream->fd;
	const uint32_t payload = frame->size;
	const uint32_t height = frame->height;

	if (height == 0) {
		discard_payload(fd, payload);
		return nullptr;
	}
	if (stream->row_stride == 0) {
		uint32_t row_bytes = payload / height;
		// The stride must fit in 32 bits; such a row length is not learnt.
		if (row_bytes > kMaxU32 - (kRowAlignment - 1)) {
			discard_payload(fd, payload);
			return nullptr;
		}
		stream->row_bytes = row_bytes;
		stream->row_stride = (row_bytes + kRowAlignment - 1) & ~(kRowAlignment - 1);
	}
	const uint32_t row_bytes = stream->row_bytes;
	const uint32_t row_stride = stream->row_stride;

	// A payload that is not whole rows of the learnt length cannot be laid
	// out; reading it by rows would take bytes of the next message or leave
	// some of this one behind.
	if (static_cast<uint64_t>(row_bytes) * height != payload) {
		discard_payload(fd, payload);
		return nullptr;
	}
	// Rows of 0 bytes (payload 0 here): nothing to receive, no frame.
	if (row_bytes == 0)
		return nullptr;
	const uint64_t buffer_size = static_cast<uint64_t>(row_stride) * height;
	if (buffer_size > kMaxU32) {
		discard_payload(fd, payload);
		return nullptr;
	}

	// row_stride is a multiple of 16, so the buffer size is one as well.
	frame->stride = row_stride;
	frame->size = static_cast<uint32_t>(buffer_size);

	void *raw = nullptr;
	if (posix_memalign(&raw, kRowAlignment, frame->size) != 0) {
		discard_payload(fd, payload);
		return nullptr;
	}
	PayloadPtr data(raw);
	auto *bytes = static_cast<unsigned char *>(raw);

	// Rows that already sit at the stride arrive in one receive. Otherwise
	// each row goes straight to its place and the tail between row_bytes and
	// the stride is left as the allocator gave it. A row length that differs
	// from the width is placed by rows as well: a single receive of the
	// buffer would read beyond this frame's payload.
	if (row_stride == frame->width && row_bytes == row_stride) {
		if (!receive_exact(fd, bytes, frame->size))
			return nullptr;
	} else if (!receive_rows(fd, bytes, row_bytes, row_stride, height)) {
		return nullptr;
	}
	frame->data = data.release();
	return frame->data;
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
