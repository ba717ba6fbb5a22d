/* SPDX-License-Identifier: MIT */
#include "tests/peers/c_channel_paths.h"

char *c_image_control_path(char path[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE], uint32_t channel)
{
	return mirvo_bus_image_control_path(path, channel);
}

char *c_video_control_path(char path[MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE], uint32_t channel)
{
	return mirvo_bus_video_control_path(path, channel);
}

char *c_driver_node_path(char path[MIRVO_DRIVER_NODE_PATH_SIZE], uint32_t channel)
{
	return mirvo_driver_node_path(path, channel);
}
