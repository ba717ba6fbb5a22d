/* SPDX-License-Identifier: MIT */
/*
 * mirvo-native-grab: images straight from the camera driver.
 *
 *   mirvo-native-grab [-c CHANNEL] [-n IMAGES] [-o FOLDER] [-q] [WIDTHxHEIGHT]
 *
 * Opens a native session (default channel 1, 640x480), starts it and saves
 * each image buffer as FOLDER/image-NNNNNN.pgm. The buffer's layout is the
 * driver's own: 2 bytes a pixel, width and height rounded up to 16; the PGM
 * shows those bytes as grey levels, two columns a pixel.
 */
#define _POSIX_C_SOURCE 200809L

#include "example_options.h"

#include <mirvo.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char kHelp[] =
	"Usage: %s [OPTIONS] [WIDTHxHEIGHT]\n"
	"Opens a native session on a camera channel at WIDTHxHEIGHT pixels (default:\n"
	"640x480, each from 1 to 8192), starts it and saves each image buffer as\n"
	"image-NNNNNN.pgm in a folder. The buffer is the driver's own: 2 bytes a\n"
	"pixel, width and height rounded up to 16; the PGM shows those bytes as grey\n"
	"levels, two columns a pixel.\n"
	"\n"
	"Options:\n"
	"  -c, --channel=N   camera channel, counted from 1 (1 to 1000; default: 1)\n"
	"  -n, --images=N    number of images to save (1 to 100000000; default: 10)\n"
	"  -o, --output=DIR  folder for the images, made when missing (default: images)\n"
	"  -q, --quiet       no line per image\n"
	"  -h, --help        print this help and exit\n"
	EXAMPLE_VERSION_HELP
	"\n"
	"Exit status:\n"
	"  0  every image was saved\n"
	"  1  the session did not open or start, an image did not arrive within a\n"
	"     second or could not be written, or closing the device failed\n"
	"  2  bad command line\n"
	"\n"
	"Environment:\n"
	"  DBUS_SYSTEM_BUS_ADDRESS  the system bus asked for the channel's maximum\n"
	"                           framerate (mirvo-sim sets it; default: the system's)\n";

/* The monotonic clock has no fixed epoch, so only the difference of two readings means anything;
   setting the system time does not disturb it. */
static double seconds_now(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static int save_image(const char *folder, long number, const unsigned char *image,
                      unsigned columns, unsigned rows)
{
	char path[4096];
	FILE *out;
	int ok;

	/* Six digits is a minimum: image 7 becomes image-000007.pgm, and image 1000000 simply takes
	   seven. */
	snprintf(path, sizeof(path), "%s/image-%06ld.pgm", folder, number);
	out = fopen(path, "wb");
	if (!out) {
		fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
		return 0;
	}
	/* A maximum of 255 makes each sample one byte, so columns must be the bytes in a row, not the
	   pixels. */
	fprintf(out, "P5\n%u %u\n255\n", columns, rows);
	ok = fwrite(image, 1, (size_t)columns * rows, out) == (size_t)columns * rows;
	/* fclose comes first in the test so that the file is closed after a short write too. It also
	   flushes buffered bytes, so a full disk may show only here. */
	if (fclose(out) != 0 || !ok) {
		fprintf(stderr, "cannot write %s\n", path);
		return 0;
	}
	return 1;
}

int main(int argc, char **argv)
{
	unsigned long channel = 1, images = 10, width = 640, height = 480;
	const char *folder = "images";
	int quiet = 0, status = 0, c, closed;
	unsigned columns, rows;
	mirvo_native *native;
	double start;
	long got = 0;

	static const struct option longs[] = {
		{"channel", required_argument, NULL, 'c'},
		{"images", required_argument, NULL, 'n'},
		{"output", required_argument, NULL, 'o'},
		{"quiet", no_argument, NULL, 'q'},
		{"help", no_argument, NULL, 'h'},
		EXAMPLE_VERSION_OPTION,
		{NULL, 0, NULL, 0},
	};

	/* A line at a time also into a file or a pipe, so that the lines on
	   standard output and the errors on standard error keep their order
	   where both go to one place. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	while ((c = getopt_long(argc, argv, ":c:n:o:qh", longs, NULL)) != -1) {
		switch (c) {
		case 'c':
			if (!example_parse_count(optarg, 1, 1000, &channel))
				return example_refuse(argv[0], "-c/--channel needs a channel from 1 to 1000");
			break;
		case 'n':
			if (!example_parse_count(optarg, 1, 100000000, &images))
				return example_refuse(argv[0], "-n/--images needs a number of images from 1 to 100000000");
			break;
		case 'o':
			folder = optarg;
			break;
		case 'q':
			quiet = 1;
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
	if (optind < argc) {
		char *x = strchr(argv[optind], 'x');
		if (!x || optind + 1 < argc)
			return example_refuse(argv[0], "give the size as one WIDTHxHEIGHT");
		*x = '\0';
		if (!example_parse_count(argv[optind], 1, 8192, &width) ||
		    !example_parse_count(x + 1, 1, 8192, &height))
			return example_refuse(argv[0], "width and height go from 1 to 8192");
	}
	if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
		fprintf(stderr, "cannot make %s: %s\n", folder, strerror(errno));
		return 1;
	}

	native = mirvo_open_native_channel((uint32_t)channel, (uint32_t)width, (uint32_t)height);
	if (!native) {
		fprintf(stderr,
		        "cannot open channel %lu at %lux%lu (the reason is in the system log;"
		        " MIRVO_LOG=stderr shows it here)\n",
		        channel, width, height);
		return 1;
	}
	if (mirvo_start_native(native) != 0) {
		fprintf(stderr, "the driver refused to start\n");
		mirvo_close_native(native);
		return 1;
	}
	printf("native session on channel %lu, %lux%lu\n", channel, width, height);
	columns = (unsigned)((width + 15) / 16 * 16 * 2);
	rows = (unsigned)((height + 15) / 16 * 16);

	start = seconds_now();
	while ((unsigned long)got < images) {
		const unsigned char *image = mirvo_get_image_native(native);
		if (!image) {
			fprintf(stderr, "image %ld did not arrive within a second\n", got + 1);
			status = 1;
			break;
		}
		++got;
		if (!quiet)
			printf("image %ld: %u bytes at %p\n", got, columns * rows, (const void *)image);
		if (!save_image(folder, got, image, columns, rows)) {
			status = 1;
			break;
		}
	}
	closed = mirvo_close_native(native);
	if (closed != 0) {
		fprintf(stderr, "closing the device failed: %s\n", strerror(-closed));
		status = 1;
	}
	{
		double elapsed = seconds_now() - start;
		printf("%ld images in %.2f s (%.1f fps), %llu bytes, saved in %s\n", got, elapsed,
		       elapsed > 0 ? got / elapsed : 0.0, (unsigned long long)got * columns * rows,
		       folder);
	}
	return status;
}
