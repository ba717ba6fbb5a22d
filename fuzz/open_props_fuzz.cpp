// SPDX-License-Identifier: MIT
// Media types and property strings into the open checks and the property
// parsing, on a caller's socket pair. A refusal must leave the caller's
// socket open with nothing sent; an accepted handle must close it.
#include "fuzz/daemon_pipe.h"
#include "mirvo.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const char *const kMediaTypes[] = {IMAGE_JPEG, VIDEO_H264, IMAGE_UNCOMPRESSED};

// The same arguments through a real open: the daemon must receive one whole
// command line of at most 1023 bytes, then the close command, or nothing.
void check_open_command(const char *media_type, const char *props)
{
	static const uint8_t kOk[16] = {'O', 'K'};
	mirvo::fuzz::script_daemon_bytes(kOk, sizeof(kOk));
	mirvo_stream *stream = mirvo_open_stream(media_type, props);
	mirvo_close_stream(stream);
	static char sent[1 << 16];
	std::size_t length = mirvo::fuzz::finish_daemon(sent, sizeof(sent));
	std::string received(sent, length);
	if (!stream) {
		if (!received.empty())
			std::abort();
		return;
	}
	std::string::size_type end = received.find('\n');
	if (received.compare(0, 11, "OPEN video ") != 0 || end == std::string::npos || end >= 1023 ||
	    received.substr(end + 1) != "CLOSE\n")
		std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	// The first byte picks a known media type, or else the text up to the
	// first NUL is the media type itself.
	std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
	std::string media_type;
	std::string props;
	if (data[0] < 3 * 64) {
		media_type = kMediaTypes[data[0] % 3];
		props = input.substr(0, input.find('\0'));
	} else {
		std::string::size_type nul = input.find('\0');
		media_type = input.substr(0, nul);
		if (nul != std::string::npos)
			props = input.substr(nul + 1, input.find('\0', nul + 1) - nul - 1);
	}
	bool null_props = data[0] == 255;

	int pair[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
		return 0;
	mirvo_stream *stream =
		mirvo_get_open_stream(media_type.c_str(), null_props ? nullptr : props.c_str(), pair[0]);
	char byte;
	if (stream) {
		if (mirvo_get_stream_fd(stream) != pair[0])
			std::abort();
		mirvo_close_stream(stream);
		if (fcntl(pair[0], F_GETFD) != -1)
			std::abort();
		check_open_command(media_type.c_str(), props.c_str());
	} else {
		if (fcntl(pair[0], F_GETFD) == -1 || recv(pair[1], &byte, 1, MSG_DONTWAIT) != -1)
			std::abort();
		close(pair[0]);
	}
	close(pair[1]);
	return 0;
}
