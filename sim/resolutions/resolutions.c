/* SPDX-License-Identifier: MIT */
/*
 * Stand-in for the platform's resolution-list library
 * (peers/resolution_library.h), answering from the table below: NULL for a
 * channel or selector that is not in it. Each list differs from every other,
 * so a caller can tell which channel and selector arrived.
 *
 * Under the simulator, MIRVO_SIM_RESOLUTIONS_<channel>_<selector> holds the
 * answer for that channel and selector of the simulated camera instead, and
 * MIRVO_SIM_CHANNELS lists the channels it describes: any other channel, and
 * a list the camera does not give, is NULL, as on a camera without it.
 */
#include "peers/resolution_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct resolution_entry {
	unsigned int channel;
	int selector;
	const char *text;
};

static const struct resolution_entry kTable[] = {
	{1, MIRVO_RESOLUTIONS_ALL, "1920x1080,1280x720,1024x768,800x600,640x480,320x240"},
	{1, MIRVO_RESOLUTIONS_OPTIMAL, "1920x1080,1280x720,640x480"},
	{2, MIRVO_RESOLUTIONS_ALL, "1280x960,1280x720,800x600,640x480"},
	{2, MIRVO_RESOLUTIONS_OPTIMAL, "1280x960,640x480"},
};

static char *copy_text(const char *text)
{
	size_t size = strlen(text) + 1;
	char *copy = malloc(size);
	if (copy)
		memcpy(copy, text, size);
	return copy;
}

__attribute__((visibility("default"))) char *get_resolutions_string(unsigned int channel,
                                                                    int selector)
{
	char name[64];
	const char *simulated;
	size_t i;

	snprintf(name, sizeof(name), "MIRVO_SIM_RESOLUTIONS_%u_%d", channel, selector);
	simulated = getenv(name);
	if (simulated)
		return copy_text(simulated);
	if (getenv("MIRVO_SIM_CHANNELS"))
		return NULL;
	for (i = 0; i < sizeof(kTable) / sizeof(kTable[0]); ++i) {
		if (kTable[i].channel == channel && kTable[i].selector == selector)
			return copy_text(kTable[i].text);
	}
	return NULL;
}
