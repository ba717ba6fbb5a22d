/* SPDX-License-Identifier: MIT */
/*
 * paced_consumer MEDIA_TYPE PROPERTIES FRAMES INTERVAL_MS: pulls FRAMES
 * frames, INTERVAL_MS apart, and prints for each its timestamp and how old
 * it was when it arrived (the wall clock then, less the timestamp), both in
 * microseconds. A consumer of a given speed, for the simulator's tests.
 */
#include <mirvo.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static int64_t wall_clock_us(void)
{
	struct timeval now;
	gettimeofday(&now, NULL);
	return (int64_t)now.tv_sec * 1000000 + now.tv_usec;
}

int main(int argc, char **argv)
{
	mirvo_stream *stream;
	long frames, interval_ms, i;

	if (argc != 5)
		return 2;
	frames = strtol(argv[3], NULL, 10);
	interval_ms = strtol(argv[4], NULL, 10);
	stream = mirvo_open_stream(argv[1], argv[2]);
	if (!stream) {
		puts("open failed");
		return 1;
	}
	for (i = 0; i < frames; ++i) {
		struct timespec pause = {interval_ms / 1000, (interval_ms % 1000) * 1000000L};
		mirvo_frame *frame = mirvo_get_frame(stream);
		int64_t arrived = wall_clock_us();
		if (!frame) {
			puts("frame NULL");
			break;
		}
		printf("%" PRIu64 " %" PRId64 "\n", mirvo_frame_timestamp(frame),
		       arrived - (int64_t)mirvo_frame_timestamp(frame));
		mirvo_frame_free(frame);
		nanosleep(&pause, NULL);
	}
	mirvo_close_stream(stream);
	return 0;
}
