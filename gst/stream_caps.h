/* SPDX-License-Identifier: MIT */
#pragma once

// How the camera's streams and GStreamer caps correspond. A stream is a media
// type and a property string of key=value items joined by '&', as
// mirvo_open_stream() takes them; its caps say which pictures it gives:
//
//   image/jpeg                      image/jpeg
//   video/x-h264                    video/x-h264, stream-format=byte-stream, alignment=au
//   video/x-raw-yuv, sdk_format=Y800  video/x-raw, format=GRAY8
//
// with width and height from the item "resolution" (WIDTHxHEIGHT) and the
// framerate from the item "fps" (whole frames a second), or ranges where the
// properties leave them open. Other raw formats have no caps here.

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mirvo::gst {

// One item of a property string, kept as written: `key` is the text before
// its first '=', or all of it when there is none.
struct Item {
	std::string key;
	std::string text;
};

std::vector<Item> split_items(const char *props);
std::string join_items(const std::vector<Item> &items);

// The value of the first item named `key`; false when there is none.
bool find_item(const std::vector<Item> &items, const char *key, std::string *value);

// Sets `key` to `value`: in place in the first item of that name, else at
// the end.
void set_item(std::vector<Item> *items, const char *key, const std::string &value);

// `base` with the items of `extra` set over it, key by key, in order.
std::string merge_props(const char *base, const char *extra);

// The items of `props` that give a size or rate the caps cannot take: a
// "resolution" that is not WIDTHxHEIGHT or an "fps" that is not a whole
// number of frames a second, each from 1 to G_MAXINT. The caps leave the
// field open for them. Each as written, the last of a repeated key.
std::vector<Item> unreadable_geometry(const char *props);

// The channel of the camera that a stream with `props` comes from: the
// item camera=N (numbered from 1), else channel 1, as the daemon takes it.
uint32_t channel_of(const char *props);

// Caps of every kind of picture the element can give, sizes and rates open:
// the element's pad template. The caps of every stream lie within them.
GstCaps *template_caps();

// The caps of the stream `media_type` with `props`: one structure, its
// fields fixed where the properties fix them. NULL for a stream of no
// supported format (another media type, or raw frames not in Y800).
GstCaps *caps_for_stream(const char *media_type, const char *props);

// The stream to open for fixed caps `structure`: the media type for
// mirvo_open_stream() and `base` with the caps' resolution, fps and, for
// GRAY8, sdk_format=Y800 set over it. False for caps of no supported kind.
bool stream_for_caps(const GstStructure *structure, const char *base, std::string *media_type,
                     std::string *props);

} // namespace mirvo::gst
