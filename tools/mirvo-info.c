/* SPDX-License-Identifier: MIT */
/*
 * mirvo-info: what the camera's platform tells an application through
 * libmirvo: the stream list, and each channel's maximum framerate (with the
 * service that answered) and resolution lists, as text or as JSON.
 */
#include "peers/bus_services.h"
#include "tools/tool_options.h"

#include <mirvo.h>

#include <gio/gio.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char kHelp[] =
	"Usage: %s [OPTIONS]\n"
	"Prints what the camera's platform tells applications: the streams of the\n"
	"stream cache, and for each channel its maximum framerate, the service that\n"
	"answered for it, and its resolution lists.\n"
	"Without --channel, channels 1 to 16 are asked and those with an answer shown.\n"
	"The stream list and the framerates are read on one platform handle, one bus\n"
	"connection; each read waits at most the time-out, so a service that has hung\n"
	"shows as one that does not answer, at the cost of the whole time-out for each\n"
	"channel: up to 16 times it without --channel.\n"
	"\n"
	"Options:\n"
	"  -c, --channel=N   show channel N only, also when nothing answers for it\n"
	"                    (1 to 1000)\n"
	"  -j, --json        print one JSON object instead of text\n"
	"  -t, --timeout=MS  wait at most MS milliseconds for each read, connecting\n"
	"                    included (1 to 3600000; default 5000)\n"
	"  -h, --help        print this help and exit\n"
	"      --version     print the version and exit\n"
	"\n"
	"Exit status:\n"
	"  0  the report was printed, whatever the platform answered\n"
	"  1  the report could not be made (out of memory) or written\n"
	"  2  bad command line\n"
	"\n"
	"Environment:\n"
	"  DBUS_SYSTEM_BUS_ADDRESS  the system bus of the platform's services\n"
	"                           (mirvo-sim sets it; default: the system's)\n";

#define LAST_CHANNEL 16
#define DEFAULT_TIMEOUT_MS 5000
#define LONGEST_TIMEOUT_MS 3600000

/* The two services the maximum framerate is read from, in the library's order. */
static const char kImageControl[] = MIRVO_BUS_IMAGE_CONTROL_NAME;
static const char kVideoControl[] = MIRVO_BUS_VIDEO_CONTROL_NAME;

struct channel_report {
	uint32_t channel;
	int32_t max_framerate; /* 0: unknown */
	const char *service;   /* the bus name that answered, or NULL */
	char *resolutions;     /* NULL: no list */
	char *optimal;
};

/* Whether a service answers the framerate read for a channel (any value),
   within `timeout_ms`. */
static int service_answers(GDBusConnection *bus, const char *service, uint32_t channel,
                           int timeout_ms)
{
	char image_path[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE];
	char video_path[MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE];
	const char *path, *interface, *property;
	GVariant *reply;

	if (!bus)
		return 0;
	if (service == kImageControl) {
		path = mirvo_bus_image_control_path(image_path, channel);
		interface = MIRVO_BUS_IMAGE_CONTROL_INTERFACE;
		property = MIRVO_BUS_IMAGE_CONTROL_PROPERTY;
	} else {
		path = mirvo_bus_video_control_path(video_path, channel);
		interface = MIRVO_BUS_VIDEO_CONTROL_INTERFACE;
		property = MIRVO_BUS_VIDEO_CONTROL_PROPERTY;
	}
	reply = g_dbus_connection_call_sync(bus, service, path, MIRVO_BUS_PROPERTIES_INTERFACE,
	                                    MIRVO_BUS_PROPERTIES_GET,
	                                    g_variant_new("(ss)", interface, property),
	                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
	                                    NULL, NULL);
	if (!reply)
		return 0;
	g_variant_unref(reply);
	return 1;
}

/*
 * The reads of one channel: the framerate on the handle, then, only to tell
 * which service answered, the same read by hand on `*bus`, GLib's shared
 * connection, taken at the first framerate read (when the bus answers).
 */
static void ask_channel(mirvo_platform *platform, GDBusConnection **bus, int timeout_ms,
                        struct channel_report *report)
{
	report->max_framerate = mirvo_platform_get_max_framerate(platform, report->channel);
	report->service = NULL;
	if (report->max_framerate != 0) {
		if (!*bus) {
			*bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
			if (*bus)
				g_dbus_connection_set_exit_on_close(*bus, FALSE);
		}
		if (service_answers(*bus, kImageControl, report->channel, timeout_ms))
			report->service = kImageControl;
		else if (service_answers(*bus, kVideoControl, report->channel, timeout_ms))
			report->service = kVideoControl;
	}
	report->resolutions = mirvo_get_resolutions_list(report->channel);
	report->optimal = mirvo_get_optimal_resolutions_list(report->channel);
}

static int has_answer(const struct channel_report *report)
{
	return report->max_framerate != 0 || report->resolutions || report->optimal;
}

/* A JSON string of text, with quotes, backslashes and control bytes escaped. */
static void json_string(const char *text)
{
	const unsigned char *c;

	putchar('"');
	for (c = (const unsigned char *)text; *c; ++c) {
		if (*c == '"' || *c == '\\')
			printf("\\%c", *c);
		else if (*c < 0x20 || *c == 0x7f)
			printf("\\u%04x", *c);
		else
			putchar(*c);
	}
	putchar('"');
}

/* A comma-separated list as a JSON array of its items, or null. */
static void json_list(const char *list)
{
	const char *item = list;

	if (!list) {
		fputs("null", stdout);
		return;
	}
	putchar('[');
	while (*item) {
		const char *end = strchr(item, ',');
		size_t length = end ? (size_t)(end - item) : strlen(item);
		char *copy = g_strndup(item, length);

		if (item != list)
			fputs(", ", stdout);
		json_string(copy);
		g_free(copy);
		item += length;
		if (*item == ',')
			++item;
	}
	putchar(']');
}

static void print_json(char **streams, const struct channel_report *channels, size_t count)
{
	size_t i;

	printf("{\n  \"library_version\": ");
	json_string(mirvo_version_string());
	printf(",\n  \"streams\": ");
	if (!streams) {
		fputs("null", stdout);
	} else {
		putchar('[');
		for (i = 0; streams[i]; ++i) {
			const char *space = strchr(streams[i], ' ');
			char *type = space ? g_strndup(streams[i], (size_t)(space - streams[i]))
			                   : g_strdup(streams[i]);

			printf("%s\n    {\"index\": %u, \"media_type\": ", i ? "," : "", (unsigned)i);
			json_string(type);
			fputs(", \"properties\": ", stdout);
			if (space)
				json_string(space + 1);
			else
				fputs("null", stdout);
			putchar('}');
			g_free(type);
		}
		fputs(i ? "\n  ]" : "]", stdout);
	}
	printf(",\n  \"channels\": [");
	for (i = 0; i < count; ++i) {
		const struct channel_report *c = &channels[i];

		printf("%s\n    {\"channel\": %u, \"max_framerate\": %ld, \"framerate_service\": ",
		       i ? "," : "", (unsigned)c->channel, (long)c->max_framerate);
		if (c->service)
			json_string(c->service);
		else
			fputs("null", stdout);
		fputs(", \"resolutions\": ", stdout);
		json_list(c->resolutions);
		fputs(", \"optimal_resolutions\": ", stdout);
		json_list(c->optimal);
		putchar('}');
	}
	printf("%s]\n}\n", count ? "\n  " : "");
}

static void print_text_list(const char *title, const char *list)
{
	printf("  %-22s", title);
	if (!list) {
		puts("none (the platform gives no list)");
		return;
	}
	for (; *list; ++list) {
		if (*list == ',')
			fputs(", ", stdout);
		else
			putchar(*list);
	}
	putchar('\n');
}

static void print_text(char **streams, const struct channel_report *channels, size_t count)
{
	size_t i;

	printf("libmirvo %s\n\n", mirvo_version_string());
	if (!streams) {
		puts("Streams: none known (the stream cache did not answer)");
	} else if (!streams[0]) {
		puts("Streams: none (the stream cache lists none)");
	} else {
		puts("Streams:");
		for (i = 0; streams[i]; ++i)
			printf("  %u: %s\n", (unsigned)i, streams[i]);
	}
	if (!count)
		puts("\nChannels: none answered");
	for (i = 0; i < count; ++i) {
		const struct channel_report *c = &channels[i];

		printf("\nChannel %u:\n", (unsigned)c->channel);
		printf("  %-22s", "Maximum framerate:");
		if (c->max_framerate == 0)
			/* The library reads video control only after image control
			   failed with time left: a hung image control takes the whole
			   time-out and video control is never asked. */
			puts("unknown (image control gave none in time, nor video control where time "
			     "was left to ask it)");
		else if (c->service)
			printf("%ld (%.3f frames/s, from %s)\n", (long)c->max_framerate,
			       c->max_framerate / 1000.0, c->service);
		else
			printf("%ld (%.3f frames/s)\n", (long)c->max_framerate, c->max_framerate / 1000.0);
		print_text_list("Resolutions:", c->resolutions);
		print_text_list("Optimal resolutions:", c->optimal);
	}
}

int main(int argc, char **argv)
{
	static const struct option longs[] = {
		{"channel", required_argument, NULL, 'c'},
		{"json", no_argument, NULL, 'j'},
		{"timeout", required_argument, NULL, 't'},
		{"help", no_argument, NULL, 'h'},
		TOOL_VERSION_OPTION,
		{NULL, 0, NULL, 0},
	};
	struct channel_report channels[LAST_CHANNEL];
	size_t count = 0, i;
	unsigned long only = 0, timeout_ms = DEFAULT_TIMEOUT_MS;
	int json = 0, c;
	char **streams;
	GDBusConnection *bus = NULL;
	mirvo_platform *platform;

	while ((c = getopt_long(argc, argv, ":c:jt:h", longs, NULL)) != -1) {
		switch (c) {
		case 'c':
			if (!tool_parse_count(optarg, 1, 1000, &only))
				return tool_refuse(argv[0], "-c/--channel needs a channel from 1 to 1000");
			break;
		case 'j':
			json = 1;
			break;
		case 't':
			if (!tool_parse_count(optarg, 1, LONGEST_TIMEOUT_MS, &timeout_ms))
				return tool_refuse(argv[0],
				                   "-t/--timeout needs milliseconds from 1 to 3600000");
			break;
		case 'h':
			printf(kHelp, argv[0]);
			return 0;
		case TOOL_VERSION:
			return tool_print_version(argv[0]);
		default:
			return tool_refuse_option(argv[0], c, argv);
		}
	}
	if (optind < argc)
		return tool_refuse(argv[0], "no arguments are taken");

	platform = mirvo_platform_new((int)timeout_ms);
	if (!platform) {
		fprintf(stderr, "%s: out of memory\n", argv[0]);
		return 1;
	}
	streams = mirvo_platform_get_streams(platform);
	for (i = only ? only : 1; i <= (only ? only : LAST_CHANNEL); ++i) {
		struct channel_report *report = &channels[count];

		report->channel = (uint32_t)i;
		ask_channel(platform, &bus, (int)timeout_ms, report);
		if (only || has_answer(report))
			++count;
		else {
			free(report->resolutions);
			free(report->optimal);
		}
	}
	if (bus)
		g_object_unref(bus);
	mirvo_platform_free(platform);

	if (json)
		print_json(streams, channels, count);
	else
		print_text(streams, channels, count);

	for (i = 0; i < count; ++i) {
		free(channels[i].resolutions);
		free(channels[i].optimal);
	}
	g_strfreev(streams);
	if (fflush(stdout) != 0 || ferror(stdout)) {
		fprintf(stderr, "%s: cannot write the report: %s\n", argv[0], strerror(errno));
		return 1;
	}
	return 0;
}
