/* SPDX-License-Identifier: MIT */
/*
 * platform_probe CHANNEL: prints what the platform answers for one channel:
 * its resolution lists (or NULL), its maximum framerate and whether a native
 * session opens on it. An application's view of a channel, for the
 * simulator's tests.
 */
#include <mirvo.h>

#include <stdio.h>
#include <stdlib.h>

static void print_list(const char *name, char *list)
{
	printf("%s: %s\n", name, list ? list : "NULL");
	free(list);
}

int main(int argc, char **argv)
{
	unsigned long channel;
	mirvo_native *native;

	if (argc != 2)
		return 2;
	channel = strtoul(argv[1], NULL, 10);
	print_list("resolutions", mirvo_get_resolutions_list((uint32_t)channel));
	print_list("optimal", mirvo_get_optimal_resolutions_list((uint32_t)channel));
	printf("framerate: %d\n", (int)dbus_get_max_framerate((uint32_t)channel));
	native = mirvo_open_native_channel((uint32_t)channel, 64, 48);
	printf("native: %s\n", native ? "opened" : "NULL");
	mirvo_close_native(native);
	return 0;
}
