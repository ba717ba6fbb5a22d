/* SPDX-License-Identifier: MIT */
// Truth: the platform services' interfaces on the camera's system bus. C: mirvo-info, in C, asks them too.
#ifndef MIRVO_PEERS_BUS_SERVICES_H
#define MIRVO_PEERS_BUS_SERVICES_H

/*
 * The platform's services on the D-Bus system bus: their bus names, object
 * paths, interfaces, members and properties. The library, the services'
 * stand-ins, mirvo-info and the benchmarks all build on these definitions.
 * The names are macros so that C programs share them; C++ code uses the
 * constants in mirvo::bus below. A channel's object paths are built only by
 * the functions below, which hold how each service numbers its objects.
 */

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>

/* The stream cache: GetStreams() answers "(as)", the offered streams. */
#define MIRVO_BUS_CACHE_NAME "com.orvex.Streamer"
#define MIRVO_BUS_CACHE_PATH "/com/orvex/Streamer/Cache"
#define MIRVO_BUS_CACHE_INTERFACE "com.orvex.Streamer.Cache"
#define MIRVO_BUS_CACHE_GET_STREAMS "GetStreams"

/*
 * Image control: one object per channel, numbered from 0, so channel N is
 * "/com/orvex/ImageControl/<N-1>/0". Its framerate property is read with
 * org.freedesktop.DBus.Properties.Get, answering "(v)" holding an "i".
 */
#define MIRVO_BUS_IMAGE_CONTROL_NAME "com.orvex.ImageControl"
#define MIRVO_BUS_IMAGE_CONTROL_PATH_PREFIX "/com/orvex/ImageControl/"
#define MIRVO_BUS_IMAGE_CONTROL_PATH_SUFFIX "/0"
#define MIRVO_BUS_IMAGE_CONTROL_INTERFACE "com.orvex.ImageControlStream"
#define MIRVO_BUS_IMAGE_CONTROL_PROPERTY "SensorMaxFramerate"

/*
 * Video control, asked when image control gives no answer: objects numbered
 * from 1, so channel N is "/com/orvex/VideoControl/<N>".
 */
#define MIRVO_BUS_VIDEO_CONTROL_NAME "com.orvex.VideoControl"
#define MIRVO_BUS_VIDEO_CONTROL_PATH_PREFIX "/com/orvex/VideoControl/"
#define MIRVO_BUS_VIDEO_CONTROL_PATH_SUFFIX ""
#define MIRVO_BUS_VIDEO_CONTROL_INTERFACE "com.orvex.VideoControl"
#define MIRVO_BUS_VIDEO_CONTROL_PROPERTY "MaxFramerate"

#define MIRVO_BUS_PROPERTIES_INTERFACE "org.freedesktop.DBus.Properties"
#define MIRVO_BUS_PROPERTIES_GET "Get"

/* The object numbers of a channel (from 1) at each control service. */
static inline uint32_t mirvo_bus_image_control_object(uint32_t channel)
{
	return channel - 1u;
}

static inline uint32_t mirvo_bus_video_control_object(uint32_t channel)
{
	return channel;
}

/*
 * The object paths of a channel (any value, 0 included). The services have
 * always been asked with the object number printed signed, so channel 0 is
 * image control's "-1" and the numbers from 2^31 print negative: such paths
 * are no valid object paths, and the bus refuses them before anything is
 * sent. (The number is the object's read as signed 32 bits, which is what
 * the compilers the tree is built with make of the conversion.) The
 * buffers hold the longest path, whose sizes are these.
 */
#define MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE \
	(sizeof(MIRVO_BUS_IMAGE_CONTROL_PATH_PREFIX "-2147483648" MIRVO_BUS_IMAGE_CONTROL_PATH_SUFFIX))
#define MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE \
	(sizeof(MIRVO_BUS_VIDEO_CONTROL_PATH_PREFIX "-2147483648" MIRVO_BUS_VIDEO_CONTROL_PATH_SUFFIX))

/* Each returns `path`, which it fills with a terminated path. */
static inline char *mirvo_bus_image_control_path(char path[MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE],
                                                 uint32_t channel)
{
	snprintf(path, MIRVO_BUS_IMAGE_CONTROL_PATH_SIZE,
	         MIRVO_BUS_IMAGE_CONTROL_PATH_PREFIX "%" PRId32 MIRVO_BUS_IMAGE_CONTROL_PATH_SUFFIX,
	         (int32_t)mirvo_bus_image_control_object(channel));
	return path;
}

static inline char *mirvo_bus_video_control_path(char path[MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE],
                                                 uint32_t channel)
{
	snprintf(path, MIRVO_BUS_VIDEO_CONTROL_PATH_SIZE,
	         MIRVO_BUS_VIDEO_CONTROL_PATH_PREFIX "%" PRId32 MIRVO_BUS_VIDEO_CONTROL_PATH_SUFFIX,
	         (int32_t)mirvo_bus_video_control_object(channel));
	return path;
}

#ifdef __cplusplus
namespace mirvo::bus {

inline constexpr char kCacheName[] = MIRVO_BUS_CACHE_NAME;
inline constexpr char kCachePath[] = MIRVO_BUS_CACHE_PATH;
inline constexpr char kCacheInterface[] = MIRVO_BUS_CACHE_INTERFACE;
inline constexpr char kCacheGetStreams[] = MIRVO_BUS_CACHE_GET_STREAMS;

inline constexpr char kImageControlName[] = MIRVO_BUS_IMAGE_CONTROL_NAME;
inline constexpr char kImageControlPathPrefix[] = MIRVO_BUS_IMAGE_CONTROL_PATH_PREFIX;
inline constexpr char kImageControlPathSuffix[] = MIRVO_BUS_IMAGE_CONTROL_PATH_SUFFIX;
inline constexpr char kImageControlInterface[] = MIRVO_BUS_IMAGE_CONTROL_INTERFACE;
inline constexpr char kImageControlProperty[] = MIRVO_BUS_IMAGE_CONTROL_PROPERTY;

inline constexpr char kVideoControlName[] = MIRVO_BUS_VIDEO_CONTROL_NAME;
inline constexpr char kVideoControlPathPrefix[] = MIRVO_BUS_VIDEO_CONTROL_PATH_PREFIX;
inline constexpr char kVideoControlPathSuffix[] = MIRVO_BUS_VIDEO_CONTROL_PATH_SUFFIX;
inline constexpr char kVideoControlInterface[] = MIRVO_BUS_VIDEO_CONTROL_INTERFACE;
inline constexpr char kVideoControlProperty[] = MIRVO_BUS_VIDEO_CONTROL_PROPERTY;

inline constexpr char kPropertiesInterface[] = MIRVO_BUS_PROPERTIES_INTERFACE;
inline constexpr char kPropertiesGet[] = MIRVO_BUS_PROPERTIES_GET;

} // namespace mirvo::bus
#endif

#endif /* MIRVO_PEERS_BUS_SERVICES_H */
