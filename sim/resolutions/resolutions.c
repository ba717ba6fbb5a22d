/* SPDX-License-Identifier: MIT */
/*
 * Stand-in for the platform's resolution-list library
 * (peers/resolution_library.h). The PC's packages install it because the
 * library needs it to load; it invents nothing. Under the simulator (or a
 * test that sets the same), MIRVO_SIM_CHANNELS lists the channels of the
 * simulated camera and MIRVO_SIM_RESOLUTIONS_<channel>_<selector> holds the
 * answer for that channel and selector: a channel or a list the camera does
 * not give is NULL, as on a camera without it. Outside a simulator it
 * answers as a platform without lists does: NULL for every channel.
 */
#include "peers/resolution_library.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

	if (!getenv("MIRVO_SIM_CHANNELS"))
		return NULL;
	snprintf(name, sizeof(name), "MIRVO_SIM_RESOLUTIONS_%u_%d", channel, selector);
	simulated = getenv(name);
	return simulated ? copy_text(simulated) : NULL;
}
