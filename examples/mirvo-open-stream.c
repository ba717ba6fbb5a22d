/* Opens a JPEG stream on the streaming daemon, says what it got, closes it. */
#include <mirvo.h>

#include <stdio.h>

int main(void)
{
	const char *props = "resolution=640x480&fps=15";
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, props);
	if (!stream) {
		fprintf(stderr, "cannot open a %s stream with %s\n", IMAGE_JPEG, props);
		return 1;
	}
	printf("opened a %s stream with %s on descriptor %d\n", IMAGE_JPEG, props,
	       mirvo_get_stream_fd(stream));
	mirvo_close_stream(stream);
	printf("closed the stream\n");
	return 0;
}
