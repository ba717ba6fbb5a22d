/* SPDX-License-Identifier: MIT */
/* The public header on its own, as a strict C99 caller sees it. */
#include <mirvo.h>

int mirvo_header_compiles_as_c99(void);

int mirvo_header_compiles_as_c99(void)
{
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "");
	int fd = mirvo_get_stream_fd(stream);
	mirvo_close_stream(stream);
	stream = mirvo_open_stream_timeout(IMAGE_JPEG, "", 100);
	mirvo_frame_free(mirvo_get_frame_timeout(stream, 0));
	fd += mirvo_stream_failed(stream);
	mirvo_close_stream(stream);
	return fd;
}
