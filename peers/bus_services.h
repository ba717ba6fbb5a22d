/* SPDX-License-Identifier: MIT */
#ifndef MIRVO_PEERS_BUS_SERVICES_H
#define MIRVO_PEERS_BUS_SERVICES_H

/*
 * The platform's services on the D-Bus system bus: their bus names, object
 * paths, interfaces, members and properties. The library, the services'
 * stand-ins, mirvo-info and the benchmarks all build on these definitions.
 * The names are macros so that C programs share them; C++ code uses the
 * constants in mirvo::bus below.
 */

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
#define MIRVO_BUS_IMAGE_CONTROL_PATH_FORMAT MIRVO_BUS_IMAGE_CONTROL_PATH_PREFIX "%d/0"
#define MIRVO_BUS_IMAGE_CONTROL_INTERFACE "com.orvex.ImageControlStream"
#define MIRVO_BUS_IMAGE_CONTROL_PROPERTY "SensorMaxFramerate"

/*
 * Video control, asked when image control gives no answer: objects numbered
 * from 1, so channel N is "/com/orvex/VideoControl/<N>".
 */
#define MIRVO_BUS_VIDEO_CONTROL_NAME "com.orvex.VideoControl"
#define MIRVO_BUS_VIDEO_CONTROL_PATH_PREFIX "/com/orvex/VideoControl/"
#define MIRVO_BUS_VIDEO_CONTROL_PATH_FORMAT MIRVO_BUS_VIDEO_CONTROL_PATH_PREFIX "%d"
#define MIRVO_BUS_VIDEO_CONTROL_INTERFACE "com.orvex.VideoControl"
#define MIRVO_BUS_VIDEO_CONTROL_PROPERTY "MaxFramerate"

#define MIRVO_BUS_PROPERTIES_INTERFACE "org.freedesktop.DBus.Properties"
#define MIRVO_BUS_PROPERTIES_GET "Get"

#ifdef __cplusplus
namespace mirvo::bus {

inline constexpr char kCacheName[] = MIRVO_BUS_CACHE_NAME;
inline constexpr char kCachePath[] = MIRVO_BUS_CACHE_PATH;
inline constexpr char kCacheInterface[] = MIRVO_BUS_CACHE_INTERFACE;
inline constexpr char kCacheGetStreams[] = MIRVO_BUS_CACHE_GET_STREAMS;

inline constexpr char kImageControlName[] = MIRVO_BUS_IMAGE_CONTROL_NAME;
inline constexpr char kImageControlPathPrefix[] = MIRVO_BUS_IMAGE_CONTROL_PATH_PREFIX;
inline constexpr char kImageControlPathFormat[] = MIRVO_BUS_IMAGE_CONTROL_PATH_FORMAT;
inline constexpr char kImageControlInterface[] = MIRVO_BUS_IMAGE_CONTROL_INTERFACE;
inline constexpr char kImageControlProperty[] = MIRVO_BUS_IMAGE_CONTROL_PROPERTY;

inline constexpr char kVideoControlName[] = MIRVO_BUS_VIDEO_CONTROL_NAME;
inline constexpr char kVideoControlPathPrefix[] = MIRVO_BUS_VIDEO_CONTROL_PATH_PREFIX;
inline constexpr char kVideoControlPathFormat[] = MIRVO_BUS_VIDEO_CONTROL_PATH_FORMAT;
inline constexpr char kVideoControlInterface[] = MIRVO_BUS_VIDEO_CONTROL_INTERFACE;
inline constexpr char kVideoControlProperty[] = MIRVO_BUS_VIDEO_CONTROL_PROPERTY;

inline constexpr char kPropertiesInterface[] = MIRVO_BUS_PROPERTIES_INTERFACE;
inline constexpr char kPropertiesGet[] = MIRVO_BUS_PROPERTIES_GET;

} // namespace mirvo::bus
#endif

#endif /* MIRVO_PEERS_BUS_SERVICES_H */
