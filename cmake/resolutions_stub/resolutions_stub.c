/* SPDX-License-Identifier: MIT */
/*
 * Link-only stand-in for the platform's resolution-list library: it gives
 * the library's link the symbol and the soname (MIRVO_RESOLUTIONS_SONAME) of
 * the platform's library, so that libmirvo needs that library by name
 * without the camera SDK at hand. Never installed, never loaded: on the
 * camera the platform's own library answers.
 */
#include "peers/resolution_library.h"

char *get_resolutions_string(unsigned int channel, int selector)
{
	(void)channel;
	(void)selector;
	return 0;
}
