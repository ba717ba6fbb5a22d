/* SPDX-License-Identifier: MIT */
#ifndef MIRVO_TESTS_PEERS_C_CHANNEL_PATHS_H
#define MIRVO_TESTS_PEERS_C_CHANNEL_PATHS_H

/* The channel path builders as a C program compiles them (c_channel_paths.c). */

#include "peers/bus_services.h"
#include "peers/driver_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

char *c_image_control_path(char path[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE], uint32_t channel);
char *c_video_control_path(char path[MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE], uint32_t channel);
char *c_driver_node_path(char path[MIRVO_DRIVER_NODE_PATH_SIZE], uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif /* MIRVO_TESTS_PEERS_C_CHANNEL_PATHS_H */
