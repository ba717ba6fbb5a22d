// The bytes a daemon sends after the frame requests, read as up to eight
// frame messages in a row on a plain or an aligned stream, so that the row
// geometry learnt from one frame meets the headers of the next. Every frame
// handed out must be whole and laid out as its accessors say.
#include "daemon_pipe.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	bool aligned = data[0] & 1;
	std::vector<uint8_t> daemon(16, 0);
	daemon[0] = 'O';
	daemon[1] = 'K';
	daemon.insert(daemon.end(), data + 1, data + size);

	int before = mirvo::fuzz::open_descriptor_count();
	mirvo::fuzz::script_daemon_bytes(daemon.data(), daemon.size());
	mirvo_stream *stream = aligned ? mirvo_open_stream(IMAGE_UNCOMPRESSED, "sdk_format=Y800")
	                               : mirvo_open_stream(IMAGE_JPEG, "");
	if (!stream)
		std::abort();
	for (int i = 0; i < 8; ++i) {
		mirvo_frame *frame = mirvo_get_frame(stream);
		if (frame)
			check_frame(frame, aligned);
		mirvo_frame_free(frame);
	}
	mirvo_close_stream(stream);
	static char sent[1 << 16];
	mirvo::fuzz::finish_daemon(sent, sizeof(sent));
	if (mirvo::fuzz::open_descriptor_count() != before)
		std::abort();
	return 0;
}
