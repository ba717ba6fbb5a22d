/* SPDX-License-Identifier: MIT */
/* Opens a JPEG stream on the streaming daemon, says what it got, closes it. */
#include "example_options.h"

#include <mirvo.h>

#include <stdio.h>

/* Opens one JPEG stream with fixed properties, prints its descriptor and closes it without pulling
   a frame. The command line is settled first, so help, the version or a usage error ends the
   program before the daemon is contacted. */
static const char kHelp[] =
	"Usage: %s [OPTIONS]\n"
	"Opens a JPEG stream (image/jpeg, resolution=640x480&fps=15) on the streaming\n"
	"daemon, says which socket it got and closes the stream again.\n"
	"\n"
	"Options:\n"
	"  -h, --help     print this help and exit\n"
	"      --version  print the version and exit\n"
	"\n"
	"Exit status:\n"
	"  0  the stream opened and was closed\n"
	"  1  the stream did not open\n"
	"  2  bad command line\n"
	"\n"
	"Environment: none read.\n";

int main(int argc, char **argv)
{
	static const struct option longs[] = {
		{"help", no_argument, NULL, 'h'},
		EXAMPLE_VERSION_OPTION,
		{NULL, 0, NULL, 0},
	};
	/* One call is enough, because any option, known or not, ends the program; -1 means there was
	   none. */
	int c = getopt_long(argc, argv, ":h", longs, NULL);
	if (c == 'h') {
		printf(kHelp, argv[0]);
		return 0;
	}
	if (c == EXAMPLE_VERSION)
		return example_print_version(argv[0]);
	if (c != -1)
		return example_refuse_option(argv[0], c, argv);
	if (optind < argc)
		return example_refuse(argv[0], "no arguments are taken");

	const char *props = "resolution=640x480&fps=15";
	mirvo_open_result result;
	mirvo_stream *stream = mirvo_open_stream_full(IMAGE_JPEG, props, -1, -1, &result);
	/* With no stream there is nothing to close, and the reason is in result. */
	if (!stream) {
		char what[128];
		snprintf(what, sizeof(what), "cannot open a %s stream with %s", IMAGE_JPEG, props);
		example_say_open_failure(what, &result);
		return 1;
	}
	/* The descriptor is asked for while the stream is still open; the handle is not used after the
	   close. */
	printf("opened a %s stream with %s on descriptor %d\n", IMAGE_JPEG, props,
	       mirvo_get_stream_fd(stream));
	mirvo_close_stream(stream);
	printf("closed the stream\n");
	return 0;
}
