/* SPDX-License-Identifier: MIT */
/*
 * mirvo-grab: lists the camera's streams, opens one and saves its frames.
 *
 *   mirvo-grab [-n FRAMES] [-o FOLDER] [-q] [--reconnect] [MEDIA_TYPE [PROPERTIES]]
 *
 * Without MEDIA_TYPE the first stream the camera lists is opened. JPEG frames
 * are saved as FOLDER/frame-NNNNNN.jpg, Y800 frames as .pgm (rows taken at
 * the frame's stride), H.264 frames appended to FOLDER/stream.h264.
 *
 * With --reconnect a frame that does not arrive does not end the program: the
 * stream is closed and opened again, after a pause that doubles from 0.1 s up
 * to 2 s while opens keep failing; it gives up after 10 failed opens in a row.
 * A frame that is only late (no answer for 2 s, the stream still usable) is
 * said to be late and waited for.
 */
#define _POSIX_C_SOURCE 200809L

#include "example_options.h"

#include <mirvo.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char kHelp[] =
	"Usage: %s [OPTIONS] [MEDIA_TYPE [PROPERTIES]]\n"
	"Lists the camera's streams, opens one and saves its frames in a folder:\n"
	"JPEG frames as frame-NNNNNN.jpg, raw frames as frame-NNNNNN.pgm (Y800 rows\n"
	"taken at the frame's stride), H.264 frames appended to stream.h264.\n"
	"Without MEDIA_TYPE the first stream the camera lists is opened; PROPERTIES\n"
	"(key=value items joined by '&') default to none.\n"
	"\n"
	"Options:\n"
	"  -n, --frames=N    number of frames to save (default: 10)\n"
	"  -o, --output=DIR  folder for the frames, made when missing (default: frames)\n"
	"  -q, --quiet       no line per frame\n"
	"      --reconnect   reopen the stream after a frame that did not arrive, after\n"
	"                    a pause doubling from 0.1 s to 2 s; give up after 10 failed\n"
	"                    opens in a row; say when a frame is 2 s late and wait on\n"
	"                    (default: a failed frame ends the program)\n"
	"  -h, --help        print this help and exit\n"
	EXAMPLE_VERSION_HELP
	"\n"
	"Exit status:\n"
	"  0  every frame was saved\n"
	"  1  no stream to open, the stream did not open, a frame did not arrive\n"
	"     or could not be written\n"
	"  2  bad command line\n"
	"\n"
	"Environment:\n"
	"  DBUS_SYSTEM_BUS_ADDRESS  the system bus whose stream cache lists the\n"
	"                           streams (mirvo-sim sets it; default: the system's)\n";

/* With --reconnect: how long a frame may take before it is said to be late. */
enum { kLateMs = 2000 };

struct options {
	long frames;
	const char *folder;
	int quiet;
	int reconnect;
	const char *media_type;
	const char *props;
};

static double seconds_now(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Reads the command line: 0 to go on, -1 when the help was printed, else the
 * exit status for a bad command line. */
static int parse_options(int argc, char **argv, struct options *options)
{
	static const struct option longs[] = {
		{"frames", required_argument, NULL, 'n'},
		{"output", required_argument, NULL, 'o'},
		{"quiet", no_argument, NULL, 'q'},
		{"reconnect", no_argument, NULL, 'r'},
		{"help", no_argument, NULL, 'h'},
		EXAMPLE_VERSION_OPTION,
		{NULL, 0, NULL, 0},
	};
	int c;
	unsigned long frames;

	options->frames = 10;
	options->folder = "frames";
	options->quiet = 0;
	options->reconnect = 0;
	while ((c = getopt_long(argc, argv, ":n:o:qh", longs, NULL)) != -1) {
		switch (c) {
		case 'n':
			if (!example_parse_count(optarg, 1, LONG_MAX, &frames))
				return example_refuse(argv[0], "-n/--frames needs a number of frames from 1");
			options->frames = (long)frames;
			break;
		case 'o':
			options->folder = optarg;
			break;
		case 'q':
			options->quiet = 1;
			break;
		case 'r':
			options->reconnect = 1;
			break;
		case 'h':
			printf(kHelp, argv[0]);
			return -1;
		case EXAMPLE_VERSION:
			example_print_version(argv[0]);
			return -1;
		default:
			return example_refuse_option(argv[0], c, argv);
		}
	}
	if (argc - optind > 2)
		return example_refuse(argv[0], "more than MEDIA_TYPE and PROPERTIES given");
	options->media_type = optind < argc ? argv[optind] : NULL;
	options->props = optind + 1 < argc ? argv[optind + 1] : "";
	return 0;
}

/* Writes a Y800 frame as a binary PGM, one row per stride. */
static int write_pgm(FILE *out, const mirvo_frame *frame)
{
	const unsigned char *data = mirvo_frame_data(frame);
	uint32_t width = mirvo_frame_width(frame);
	uint32_t height = mirvo_frame_height(frame);
	uint32_t stride = mirvo_frame_stride(frame);
	uint32_t row;

	if (stride == 0)
		stride = width;
	if ((uint64_t)stride * height > mirvo_frame_size(frame) || width > stride)
		return 0;
	fprintf(out, "P5\n%u %u\n255\n", (unsigned)width, (unsigned)height);
	for (row = 0; row < height; ++row)
		if (fwrite(data + (size_t)row * stride, 1, width, out) != width)
			return 0;
	return 1;
}

static int save_frame(const struct options *options, const char *media_type, long number,
                      const mirvo_frame *frame)
{
	char path[4096];
	FILE *out;
	int ok;

	if (strcmp(media_type, VIDEO_H264) == 0) {
		snprintf(path, sizeof(path), "%s/stream.h264", options->folder);
		out = fopen(path, number == 1 ? "wb" : "ab");
	} else {
		snprintf(path, sizeof(path), "%s/frame-%06ld.%s", options->folder, number,
		         strcmp(media_type, IMAGE_JPEG) == 0 ? "jpg" : "pgm");
		out = fopen(path, "wb");
	}
	if (!out) {
		fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
		return 0;
	}
	if (strcmp(media_type, IMAGE_UNCOMPRESSED) == 0)
		ok = write_pgm(out, frame);
	else
		ok = fwrite(mirvo_frame_data(frame), 1, mirvo_frame_size(frame), out) ==
		     mirvo_frame_size(frame);
	if (fclose(out) != 0)
		ok = 0;
	if (!ok)
		fprintf(stderr, "cannot write %s\n", path);
	return ok;
}

/* Prints the camera's streams; remembers the first one for a default. */
static void list_streams(char **first_type, char **first_props)
{
	mirvo_stream_info **list = mirvo_stream_info_get();
	mirvo_stream_info **entry;

	if (!list) {
		printf("the camera lists no streams\n");
		return;
	}
	for (entry = list; *entry; ++entry) {
		const char *type = mirvo_stream_info_type(*entry);
		const char *props = mirvo_stream_info_props(*entry);
		printf("stream: %s %s\n", type, props ? props : "");
		if (entry == list) {
			*first_type = strdup(type);
			*first_props = strdup(props ? props : "");
		}
	}
	mirvo_stream_info_free(list);
}

static void pause_seconds(double seconds)
{
	struct timespec wait;
	wait.tv_sec = (time_t)seconds;
	wait.tv_nsec = (long)((seconds - (double)wait.tv_sec) * 1e9);
	while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
	}
}

/* The stream opened again after a failed frame, with a pause before each try
 * that doubles up to 2 s; NULL after 10 failed opens in a row. */
static mirvo_stream *reopen(const char *media_type, const char *props, long frame)
{
	double pause = 0.1;
	int attempt;

	for (attempt = 1; attempt <= 10; ++attempt) {
		mirvo_stream *stream;
		mirvo_open_result result;
		char what[96];
		if (attempt == 1)
			fprintf(stderr, "frame %ld did not arrive: reopening the stream in %.1f s\n", frame,
			        pause);
		pause_seconds(pause);
		stream = mirvo_open_stream_full(media_type, props, -1, -1, &result);
		if (stream) {
			fprintf(stderr, "reopened the stream after %d attempt%s\n", attempt,
			        attempt == 1 ? "" : "s");
			return stream;
		}
		if (pause < 2.0)
			pause = pause * 2 > 2.0 ? 2.0 : pause * 2;
		if (attempt < 10) {
			snprintf(what, sizeof(what), "the stream did not open (trying again in %.1f s)",
			         pause);
			example_say_open_failure(what, &result);
		} else {
			example_say_open_failure("the stream did not open", &result);
		}
	}
	fprintf(stderr, "gave up reopening the stream after 10 attempts\n");
	return NULL;
}

int main(int argc, char **argv)
{
	struct options options = {0};
	char *listed_type = NULL, *listed_props = NULL;
	const char *media_type, *props;
	mirvo_stream *stream;
	mirvo_open_result open_result;
	double start, last_progress;
	unsigned long long bytes = 0;
	long got = 0;
	int status = 0;

	/* A line at a time also into a file or a pipe, so that the lines on
	   standard output and the progress and errors on standard error keep
	   their order where both go to one place. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	status = parse_options(argc, argv, &options);
	if (status)
		return status < 0 ? 0 : status;
	list_streams(&listed_type, &listed_props);
	media_type = options.media_type ? options.media_type : listed_type;
	props = options.media_type ? options.props : listed_props;
	if (!media_type) {
		fprintf(stderr, "no stream to open: name a media type\n");
		return 1;
	}
	if (mkdir(options.folder, 0777) != 0 && errno != EEXIST) {
		fprintf(stderr, "cannot make %s: %s\n", options.folder, strerror(errno));
		return 1;
	}

	stream = mirvo_open_stream_full(media_type, props, -1, -1, &open_result);
	if (!stream) {
		char what[512];
		snprintf(what, sizeof(what), "cannot open a %s stream with \"%s\"", media_type, props);
		example_say_open_failure(what, &open_result);
		free(listed_type);
		free(listed_props);
		return 1;
	}
	printf("opened %s %s\n", media_type, props);

	start = last_progress = seconds_now();
	while (got < options.frames) {
		mirvo_frame *frame = options.reconnect ? mirvo_get_frame_timeout(stream, kLateMs)
		                                       : mirvo_get_frame(stream);
		double now;
		if (!frame && options.reconnect && !mirvo_stream_failed(stream)) {
			/* Only late: the frame asked for is the one the next call takes. */
			fprintf(stderr, "frame %ld is %d s late: waiting on\n", got + 1, kLateMs / 1000);
			continue;
		}
		if (!frame && options.reconnect) {
			mirvo_close_stream(stream);
			stream = reopen(media_type, props, got + 1);
			if (stream)
				continue;
			status = 1;
			break;
		}
		if (!frame) {
			fprintf(stderr, "frame %ld did not arrive\n", got + 1);
			status = 1;
			break;
		}
		++got;
		bytes += mirvo_frame_size(frame);
		if (!options.quiet)
			printf("frame %ld: %u bytes, %ux%u, stride %u, timestamp %llu\n", got,
			       (unsigned)mirvo_frame_size(frame), (unsigned)mirvo_frame_width(frame),
			       (unsigned)mirvo_frame_height(frame), (unsigned)mirvo_frame_stride(frame),
			       (unsigned long long)mirvo_frame_timestamp(frame));
		if (!save_frame(&options, media_type, got, frame))
			status = 1;
		mirvo_frame_free(frame);
		if (status)
			break;
		now = seconds_now();
		if (now - last_progress >= 1.0) {
			fprintf(stderr, "... %ld of %ld frames, %.1f fps\n", got, options.frames,
			        got / (now - start));
			last_progress = now;
		}
	}
	mirvo_close_stream(stream);

	{
		double elapsed = seconds_now() - start;
		printf("%ld frames in %.2f s (%.1f fps), %llu bytes, saved in %s\n", got, elapsed,
		       elapsed > 0 ? got / elapsed : 0.0, bytes, options.folder);
	}
	free(listed_type);
	free(listed_props);
	return status;
}
