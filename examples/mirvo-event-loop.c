/* SPDX-License-Identifier: MIT */
/*
 * mirvo-event-loop: pulls frames inside a GLib main loop that keeps serving
 * other work, here a timer, and survives a streaming daemon that stalls.
 *
 *   mirvo-event-loop [-n FRAMES] [-s STALL_MS] [MEDIA_TYPE [PROPERTIES]]
 *
 * The loop never blocks on the daemon. A frame is asked for without waiting
 * (mirvo_get_frame_timeout() with 0); the stream's descriptor is watched with
 * g_unix_fd_add(); once it is readable, the frame is taken with a short
 * bound on the rest of its message. A stream that has failed, or that has
 * given no frame for STALL_MS milliseconds, is closed and opened again.
 */
#define _POSIX_C_SOURCE 200809L

#include "example_options.h"

#include <mirvo.h>

#include <glib.h>
#include <glib-unix.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

static const char kHelp[] =
	"Usage: %s [OPTIONS] [MEDIA_TYPE [PROPERTIES]]\n"
	"Pulls frames from a stream inside a GLib main loop whose timer keeps firing\n"
	"whatever the daemon does: a frame is asked for without waiting, the stream's\n"
	"descriptor is watched, and the frame is taken once it is readable. A stream\n"
	"that fails, or gives no frame for STALL_MS, is closed and opened again.\n"
	"Prints a line per frame and, at the end, the frames, timer ticks and reopens.\n"
	"MEDIA_TYPE defaults to image/jpeg, PROPERTIES to none.\n"
	"\n"
	"Options:\n"
	"  -n, --frames=N       number of frames to pull (default: 20)\n"
	"  -s, --stall=STALL_MS reopen after this many milliseconds without a frame\n"
	"                       (1 to 86400000; default: 2000)\n"
	"  -h, --help           print this help and exit\n"
	"      --version        print the version and exit\n"
	"\n"
	"Exit status:\n"
	"  0  every frame arrived\n"
	"  2  bad command line\n"
	"\n"
	"Environment: none read.\n";

/* Bounds of the waits, in milliseconds. */
#define OPEN_TIMEOUT_MS 2000
#define REST_OF_FRAME_MS 1000
#define TICK_MS 50

struct app {
	GMainLoop *loop;
	const char *media_type;
	const char *props;
	long wanted;
	gint64 stall_us;

	mirvo_stream *stream;
	guint watch;          /* the descriptor's watch while a frame is asked for */
	gint64 last_progress; /* when the stream last gave a frame, or was opened */
	long frames;
	long ticks;
	long reopens;
};

static void ask_for_frames(struct app *app);

static void close_stream(struct app *app)
{
	if (app->watch) {
		g_source_remove(app->watch);
		app->watch = 0;
	}
	mirvo_close_stream(app->stream);
	app->stream = NULL;
}

/* Opens the stream; a stream that cannot be opened is tried again by the
 * timer. */
static void open_stream(struct app *app)
{
	mirvo_open_result result;

	app->stream =
		mirvo_open_stream_full(app->media_type, app->props, OPEN_TIMEOUT_MS, -1, &result);
	app->last_progress = g_get_monotonic_time();
	if (app->stream)
		ask_for_frames(app);
	else
		example_say_open_failure("cannot open the stream", &result);
}

static void reopen_stream(struct app *app, const char *why)
{
	printf("reopening the stream: %s\n", why);
	fflush(stdout);
	close_stream(app);
	++app->reopens;
	open_stream(app);
}

/* One frame: here it is only counted. */
static void take_frame(struct app *app, mirvo_frame *frame)
{
	++app->frames;
	app->last_progress = g_get_monotonic_time();
	printf("frame %ld: %u bytes, %u x %u\n", app->frames, mirvo_frame_size(frame),
	       mirvo_frame_width(frame), mirvo_frame_height(frame));
	fflush(stdout);
	mirvo_frame_free(frame);
	if (app->frames >= app->wanted)
		g_main_loop_quit(app->loop);
}

static gboolean on_readable(gint fd, GIOCondition condition, gpointer data)
{
	struct app *app = data;
	mirvo_frame *frame;

	(void)fd;
	(void)condition;
	/* The frame has begun to arrive: the wait bounds only its rest. */
	frame = mirvo_get_frame_timeout(app->stream, REST_OF_FRAME_MS);
	if (frame) {
		app->watch = 0;
		take_frame(app, frame);
		if (app->frames < app->wanted)
			ask_for_frames(app);
		return G_SOURCE_REMOVE;
	}
	if (mirvo_stream_failed(app->stream)) {
		app->watch = 0;
		reopen_stream(app, "the stream failed");
		return G_SOURCE_REMOVE;
	}
	/* Still asked for (a frame that was dropped has been asked for again):
	 * keep watching. */
	return G_SOURCE_CONTINUE;
}

/* Asks for the next frame and watches the descriptor for it. A frame that
 * is there at once is taken at once. */
static void ask_for_frames(struct app *app)
{
	while (app->frames < app->wanted) {
		mirvo_frame *frame = mirvo_get_frame_timeout(app->stream, 0);
		if (!frame)
			break;
		take_frame(app, frame);
	}
	if (app->frames >= app->wanted)
		return;
	if (mirvo_stream_failed(app->stream)) {
		reopen_stream(app, "the stream failed");
		return;
	}
	app->watch = g_unix_fd_add(mirvo_get_stream_fd(app->stream), G_IO_IN, on_readable, app);
}

/* The application's other work, which must go on whatever the daemon does;
 * it also notices a daemon that has stopped sending. */
static gboolean on_tick(gpointer data)
{
	struct app *app = data;

	++app->ticks;
	if (g_get_monotonic_time() - app->last_progress > app->stall_us) {
		if (app->stream)
			reopen_stream(app, "no frame for too long");
		else
			open_stream(app);
	}
	return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv)
{
	static const struct option longs[] = {
		{"frames", required_argument, NULL, 'n'},
		{"stall", required_argument, NULL, 's'},
		{"help", no_argument, NULL, 'h'},
		EXAMPLE_VERSION_OPTION,
		{NULL, 0, NULL, 0},
	};
	struct app app = {0};
	unsigned long frames, stall_ms = 2000;
	int c;
	guint timer;

	app.wanted = 20;
	while ((c = getopt_long(argc, argv, ":n:s:h", longs, NULL)) != -1) {
		switch (c) {
		case 'n':
			if (!example_parse_count(optarg, 1, LONG_MAX, &frames))
				return example_refuse(argv[0], "-n/--frames needs a number of frames from 1");
			app.wanted = (long)frames;
			break;
		case 's':
			if (!example_parse_count(optarg, 1, 86400000, &stall_ms))
				return example_refuse(argv[0], "-s/--stall needs milliseconds from 1 to 86400000");
			break;
		case 'h':
			printf(kHelp, argv[0]);
			return 0;
		case EXAMPLE_VERSION:
			return example_print_version(argv[0]);
		default:
			return example_refuse_option(argv[0], c, argv);
		}
	}
	if (argc - optind > 2)
		return example_refuse(argv[0], "at most a media type and properties are taken");
	app.media_type = optind < argc ? argv[optind] : IMAGE_JPEG;
	app.props = optind + 1 < argc ? argv[optind + 1] : "";
	/* In 64 bits: a day of milliseconds in microseconds overflows a 32-bit long. */
	app.stall_us = (gint64)stall_ms * 1000;

	app.loop = g_main_loop_new(NULL, FALSE);
	timer = g_timeout_add(TICK_MS, on_tick, &app);
	open_stream(&app);
	if (!app.stream)
		fprintf(stderr, "%s: trying again\n", argv[0]);
	g_main_loop_run(app.loop);

	g_source_remove(timer);
	close_stream(&app);
	g_main_loop_unref(app.loop);
	printf("%ld frames, %ld ticks, %ld reopens\n", app.frames, app.ticks, app.reopens);
	return 0;
}
