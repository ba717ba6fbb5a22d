// SPDX-License-Identifier: MIT
// The bytes a daemon sends after the frame requests, read as up to eight
// frame messages in a row on a plain or an aligned stream, so that the row
// geometry learnt from one frame meets the headers of the next. Every frame
// handed out must be whole and laid out as its accessors say.
//
// The first byte chooses the stream and the calls (fuzz/frames_input.h): an
// aligned stream or a plain one, and the bounded waits, where the daemon
// then stalls after the input instead of hanging up. A stall can so fall
// anywhere: before a frame, in a header, a payload or the rows. The bounded
// calls must never wait for more than the input, must keep a failed stream
// failed, and must send no second request for a frame still asked for. The
// seeds are written by frame_seeds.cpp from the frame header's definition.
#include "fuzz/daemon_pipe.h"
#include "fuzz/frames_input.h"
#include "mirvo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check_frame(const mirvo_frame *frame, bool aligned)
{
	const auto *data = static_cast<const uint8_t *>(mirvo_frame_data(frame));
	uint32_t size = mirvo_frame_size(frame);
	uint32_t stride = mirvo_frame_stride(frame);
	if (!data || size == 0)
		std::abort();
	if (aligned) {
		if (reinterpret_cast<uintptr_t>(data) % 16 != 0 || stride == 0 || stride % 16 != 0 ||
		    uint64_t(stride) * mirvo_frame_height(frame) != size)
			std::abort();
	} else if (stride != 0) {
		std::abort();
	}
	// Reading every byte lets AddressSanitizer check the buffer's bounds.
	volatile uint8_t sum = 0;
	for (uint32_t i = 0; i < size; ++i)
		sum = static_cast<uint8_t>(sum + data[i]);
}

// The frame requests in what the library sent since the last look.
unsigned requests_sent()
{
	static char sent[1 << 12];
	std::size_t length = mirvo::fuzz::take_daemon_input(sent, sizeof(sent));
	if (length % 5 != 0)
		std::abort();
	for (std::size_t at = 0; at < length; at += 5)
		if (std::memcmp(sent + at, "PULL\n", 5) != 0)
			std::abort();
	return static_cast<unsigned>(length / 5);
}

void bounded_calls(mirvo_stream *stream, bool aligned, int timeout_ms)
{
	static char open_line[1 << 12];
	mirvo::fuzz::take_daemon_input(open_line, sizeof(open_line));
	bool asked = false;  // a request is outstanding
	bool failed = false;
	for (int i = 0; i < 8; ++i) {
		mirvo_frame *frame = mirvo_get_frame_timeout(stream, timeout_ms);
		unsigned requests = requests_sent();
		if (failed && (frame || requests != 0 || !mirvo_stream_failed(stream)))
			std::abort();
		if (frame) {
			check_frame(frame, aligned);
			// The frame asked for before comes without a new request.
			if (requests != (asked ? 0u : 1u))
				std::abort();
			asked = false;
		} else if (mirvo_stream_failed(stream)) {
			failed = true;
			asked = false;
		} else {
			// No frame yet, or one dropped and the next asked for at once.
			if (requests > (asked ? 1u : 2u))
				std::abort();
			asked = true;
		}
		mirvo_frame_free(frame);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	using namespace mirvo::fuzz;
	bool aligned = data[0] & kAlignedStream;
	bool bounded = data[0] & kBoundedWaits;
	int timeout_ms = (data[0] & kWaitOneMs) ? 1 : 0;
	std::vector<uint8_t> daemon(16, 0);
	daemon[0] = 'O';
	daemon[1] = 'K';
	daemon.insert(daemon.end(), data + 1, data + size);

	int before = mirvo::fuzz::open_descriptor_count();
	mirvo::fuzz::script_daemon_bytes(daemon.data(), daemon.size(), bounded);
	mirvo_stream *stream = aligned ? mirvo_open_stream(IMAGE_UNCOMPRESSED, "sdk_format=Y800")
	                               : mirvo_open_stream(IMAGE_JPEG, "");
	if (!stream)
		std::abort();
	if (bounded) {
		bounded_calls(stream, aligned, timeout_ms);
	} else {
		for (int i = 0; i < 8; ++i) {
			mirvo_frame *frame = mirvo_get_frame(stream);
			if (frame)
				check_frame(frame, aligned);
			mirvo_frame_free(frame);
		}
	}
	mirvo_close_stream(stream);
	static char sent[1 << 16];
	mirvo::fuzz::finish_daemon(sent, sizeof(sent));
	if (mirvo::fuzz::open_descriptor_count() != before)
		std::abort();
	return 0;
}
