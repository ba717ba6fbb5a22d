/* SPDX-License-Identifier: MIT */
#pragma once

// The caps the element offers, worked out from what the platform says: its
// stream list, and for each channel a stream comes from (camera=N, else 1)
// the channel's resolution list and maximum framerate. The platform's
// streams come first, as the platform has them, then (unless the `stream`
// setting picks one of them) the sizes and rates of the channel the
// `properties` setting names, of each kind of picture the element gives.
// The daemon serves whole frames a second only, no faster than the channel.

#include "gst/stream_list.h"

#include "mirvo.h"

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirvo::gst {

// The highest rate offered when the camera does not say its maximum.
constexpr int kFallbackMaxFps = 60;

// What one channel of the camera serves: whole rates up to its maximum
// framerate (0: the camera does not say), and the sizes of its resolution
// list, each once in the list's order (none: any size).
struct ChannelOffer {
	int max_fps = 0;
	std::vector<std::pair<int, int>> sizes;

	bool lists(int width, int height) const;
};

// A channel's offer from the platform's answers: `max_framerate` in frames
// per 1000 seconds (0 or less: not known), rounded up to whole frames a
// second, and `resolutions`, the channel's resolution list (WIDTHxHEIGHT
// joined by ',', spaces around each allowed; entries of no size skipped;
// NULL: none).
ChannelOffer channel_offer(int32_t max_framerate, const char *resolutions);

// Asks `platform` (NULL: on connections of the calls' own) what `channel`
// serves.
ChannelOffer read_channel(mirvo_platform *platform, uint32_t channel);

// What `channel` serves, asked once per channel for each offer worked out.
using ChannelReader = std::function<ChannelOffer(uint32_t channel)>;

// The caps offered: `offered` all of them; `preferred` the platform's
// streams among them, which fixation prefers, with the properties of each
// structure in `preferred_props` (the `properties` setting's items set over
// the stream's); and `base_props`, the properties that other negotiated caps
// are set over.
struct Offer {
	GstCaps *offered = nullptr;
	GstCaps *preferred = nullptr;
	std::vector<std::string> preferred_props;
	std::string base_props;

	Offer() = default;
	Offer(const Offer &) = delete;
	Offer &operator=(const Offer &) = delete;
	~Offer();

	// The properties of the first preferred structure that `fixed` lies
	// within, else `base_props`.
	const std::string &props_for(const GstStructure *fixed) const;
};

// Why no caps could be offered: the error for the element to post.
struct Failure {
	GQuark domain = 0;
	gint code = 0;
	std::string text;
	std::string debug;
};

// The caps to offer for the `stream` setting `choice` and the `properties`
// setting (either NULL when unset), from the platform's stream list `list`
// (NULL: the platform gave none) and the channels as `read_channel` says.
// NULL, with `failure` filled, when the chosen stream is not there or is of
// no format or size the element gives, or nothing fits the properties.
std::unique_ptr<Offer> offer_caps(const char *choice, const char *properties,
                                  const StreamList *list, const ChannelReader &read_channel,
                                  Failure *failure);

} // namespace mirvo::gst
