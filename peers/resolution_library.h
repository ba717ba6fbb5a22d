/* SPDX-License-Identifier: MIT */
// Truth: the platform's resolution-list library, as it declares its one function. C: that library is C, and so are its stand-in and link stub.
#ifndef MIRVO_PEERS_RESOLUTION_LIBRARY_H
#define MIRVO_PEERS_RESOLUTION_LIBRARY_H

/*
 * The platform's resolution-list library, which libmirvo links against and
 * forwards to: on the camera the platform's own, on the PC the simulator's
 * stand-in, and in a build without the camera SDK a link-only stub of the
 * platform library's soname. All three build on this declaration.
 *
 * The answer for a channel (from 1) and a selector is comma-separated
 * WIDTHxHEIGHT text from malloc(), released by the caller with free(), or
 * NULL when the channel or the list is unknown.
 */

/* The selectors: every resolution of the channel, or the optimal ones. */
#define MIRVO_RESOLUTIONS_ALL 3
#define MIRVO_RESOLUTIONS_OPTIMAL 7

#ifdef __cplusplus
extern "C" {
#endif

char *get_resolutions_string(unsigned int channel, int selector);

#ifdef __cplusplus
}
#endif

#endif /* MIRVO_PEERS_RESOLUTION_LIBRARY_H */
