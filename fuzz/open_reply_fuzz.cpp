// SPDX-License-Identifier: MIT
// The daemon's reply to the open command: any bytes, then end of file. The
// library must open the session only on a whole reply beginning "OK", and
// otherwise close its socket.
#include "fuzz/daemon_pipe.h"
#include "mirvo.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int before = mirvo::fuzz::open_descriptor_count();
	mirvo::fuzz::script_daemon_bytes(data, size);
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "resolution=640x480");
	bool accepted = size >= 16 && data[0] == 'O' && data[1] == 'K';
	if ((stream != nullptr) != accepted)
		std::abort();
	mirvo_close_stream(stream);
	char sent[4096];
	mirvo::fuzz::finish_daemon(sent, sizeof(sent));
	if (mirvo::fuzz::open_descriptor_count() != before)
		std::abort();
	return 0;
}
