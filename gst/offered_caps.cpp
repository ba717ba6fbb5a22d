// SPDX-License-Identifier: MIT
#include "gst/offered_caps.h"

#include "gst/stream_caps.h"
#include "peers/daemon_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace mirvo::gst {

namespace {

// The channels' offers, each read once when first needed.
class Channels {
public:
	explicit Channels(const ChannelReader &read) : read_(read) {}

	const ChannelOffer &of(uint32_t channel)
	{
		auto found = offers_.find(channel);
		if (found == offers_.end())
			found = offers_.emplace(channel, read_(channel)).first;
		return found->second;
	}

private:
	const ChannelReader &read_;
	std::map<uint32_t, ChannelOffer> offers_;
};

// The daemon serves whole frames a second, no faster than the channel: a
// range of rates becomes the whole rates within it up to the maximum (or
// kFallbackMaxFps), and a fixed rate above the maximum becomes the maximum.
// False when no rate is left.
bool serve_rates(GstStructure *s, int max_fps)
{
	const GValue *rate = gst_structure_get_value(s, "framerate");
	if (rate && GST_VALUE_HOLDS_FRACTION(rate)) {
		int num = gst_value_get_fraction_numerator(rate);
		int den = gst_value_get_fraction_denominator(rate);
		if (max_fps > 0 && gint64(num) > gint64(max_fps) * den)
			gst_structure_set(s, "framerate", GST_TYPE_FRACTION, max_fps, 1, nullptr);
		return true;
	}
	if (!rate || !GST_VALUE_HOLDS_FRACTION_RANGE(rate))
		return true;
	const GValue *low = gst_value_get_fraction_range_min(rate);
	const GValue *high = gst_value_get_fraction_range_max(rate);
	gint64 first = (gint64(gst_value_get_fraction_numerator(low)) +
	                gst_value_get_fraction_denominator(low) - 1) /
	               gst_value_get_fraction_denominator(low);
	gint64 last = gint64(gst_value_get_fraction_numerator(high)) /
	              gst_value_get_fraction_denominator(high);
	last = MIN(last, gint64(max_fps > 0 ? max_fps : kFallbackMaxFps));
	if (MAX(first, 1) > last)
		return false;
	GValue list = G_VALUE_INIT;
	gst_value_list_init(&list, 0);
	for (gint64 fps = MAX(first, 1); fps <= last; ++fps) {
		GValue value = G_VALUE_INIT;
		g_value_init(&value, GST_TYPE_FRACTION);
		gst_value_set_fraction(&value, int(fps), 1);
		gst_value_list_append_and_take_value(&list, &value);
	}
	gst_structure_take_value(s, "framerate", &list);
	return true;
}

// Appends the caps of the stream `media_type` with `props` as its channel
// serves them: where the properties leave the size open, one structure for
// each size of the channel's list (any size without a list); else the size
// they give, unless `listed_only` and the channel's list lacks it. Rates as
// serve_rates() leaves them. `props` goes into `props_of` (if any) once per
// structure appended. False when nothing is appended: a format this element
// does not give, or nothing the channel serves.
bool append_served(GstCaps *caps, std::vector<std::string> *props_of, const char *media_type,
                   const std::string &props, Channels *channels, bool listed_only)
{
	GstCaps *stream = caps_for_stream(media_type, props.c_str());
	if (!stream)
		return false;
	const ChannelOffer &offer = channels->of(channel_of(props.c_str()));
	const GstStructure *s = gst_caps_get_structure(stream, 0);
	int width = 0, height = 0;
	bool sized = gst_structure_get_int(s, "width", &width) &&
	             gst_structure_get_int(s, "height", &height);
	std::vector<GstStructure *> served;
	if (sized || offer.sizes.empty()) {
		if (!sized || !listed_only || offer.sizes.empty() || offer.lists(width, height))
			served.push_back(gst_structure_copy(s));
	} else {
		for (const auto &[w, h] : offer.sizes) {
			GstStructure *sized_copy = gst_structure_copy(s);
			gst_structure_set(sized_copy, "width", G_TYPE_INT, w, "height", G_TYPE_INT, h,
			                  nullptr);
			served.push_back(sized_copy);
		}
	}
	gst_caps_unref(stream);
	bool appended = false;
	for (GstStructure *one : served) {
		if (!serve_rates(one, offer.max_fps)) {
			gst_structure_free(one);
			continue;
		}
		gst_caps_append_structure(caps, one);
		if (props_of)
			props_of->push_back(props);
		appended = true;
	}
	return appended;
}

void fail(Failure *failure, GQuark domain, gint code, gchar *text, gchar *debug)
{
	failure->domain = domain;
	failure->code = code;
	failure->text = text;
	failure->debug = debug;
	g_free(text);
	g_free(debug);
}

} // namespace

bool ChannelOffer::lists(int width, int height) const
{
	return std::find(sizes.begin(), sizes.end(), std::make_pair(width, height)) != sizes.end();
}

ChannelOffer channel_offer(int32_t max_framerate, const char *resolutions)
{
	ChannelOffer offer;
	if (max_framerate > 0)
		offer.max_fps = int((gint64(max_framerate) + 999) / 1000);
	gchar **items = resolutions ? g_strsplit(resolutions, ",", -1) : nullptr;
	for (gchar **item = items; item && *item; ++item) {
		unsigned width = 0, height = 0;
		char end = 0;
		if (std::sscanf(g_strstrip(*item), "%ux%u%c", &width, &height, &end) != 2 ||
		    width == 0 || height == 0 || width > G_MAXINT || height > G_MAXINT)
			continue;
		if (!offer.lists(int(width), int(height)))
			offer.sizes.emplace_back(int(width), int(height));
	}
	g_strfreev(items);
	return offer;
}

ChannelOffer read_channel(mirvo_platform *platform, uint32_t channel)
{
	int32_t max = platform ? mirvo_platform_get_max_framerate(platform, channel)
	                       : dbus_get_max_framerate(channel);
	char *list = mirvo_get_resolutions_list(channel);
	ChannelOffer offer = channel_offer(max, list);
	free(list);
	return offer;
}

Offer::~Offer()
{
	gst_caps_replace(&offered, nullptr);
	gst_caps_replace(&preferred, nullptr);
}

const std::string &Offer::props_for(const GstStructure *fixed) const
{
	for (guint i = 0; i < gst_caps_get_size(preferred); ++i)
		if (gst_structure_is_subset(fixed, gst_caps_get_structure(preferred, i)))
			return preferred_props[i];
	return base_props;
}

std::unique_ptr<Offer> offer_caps(const char *choice, const char *properties,
                                  const StreamList *list, const ChannelReader &read_channel,
                                  Failure *failure)
{
	const StreamList none;
	bool listed = list != nullptr;
	if (!list)
		list = &none;
	Channels channels(read_channel);
	auto offer = std::make_unique<Offer>();
	offer->offered = gst_caps_new_empty();
	offer->preferred = gst_caps_new_empty();
	GstCaps *offered = offer->offered;
	GstCaps *preferred = offer->preferred;
	std::vector<std::string> *preferred_props = &offer->preferred_props;
	std::string base = properties ? properties : "";
	// A stream of the platform's list is served as the platform has it; one
	// that the properties move to another channel only at a size that
	// channel lists.
	auto moved = [properties](const StreamEntry &entry, const std::string &merged) {
		return properties && channel_of(entry.props.c_str()) != channel_of(merged.c_str());
	};

	if (choice) {
		if (!listed || list->entries().empty()) {
			fail(failure, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
			     g_strdup_printf("Could not read the camera's stream list to find stream \"%s\".",
			                     choice),
			     g_strdup("The stream cache service gave no list or an empty one; a reason "
			              "is in the system log."));
			return nullptr;
		}
		const StreamEntry *entry = list->find(choice);
		if (!entry) {
			fail(failure, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND,
			     g_strdup_printf("The camera has no stream \"%s\".", choice),
			     g_strdup_printf("The stream list has %u entries; a stream is named by its "
			                     "position, counted from 0, or by its properties.",
			                     static_cast<unsigned>(list->entries().size())));
			return nullptr;
		}
		base = merge_props(entry->props.c_str(), properties);
		if (!append_served(preferred, preferred_props, entry->media_type.c_str(), base, &channels,
		                   moved(*entry, base))) {
			GstCaps *kind = caps_for_stream(entry->media_type.c_str(), base.c_str());
			bool format = kind != nullptr;
			gst_clear_caps(&kind);
			fail(failure, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
			     format ? g_strdup_printf("The camera's stream \"%s\" (%s %s) is of a size that "
			                              "channel %u does not list.",
			                              choice, entry->media_type.c_str(), base.c_str(),
			                              channel_of(base.c_str()))
			            : g_strdup_printf("The camera's stream \"%s\" (%s %s) is of no format "
			                              "that this element gives.",
			                              choice, entry->media_type.c_str(), base.c_str()),
			     g_strdup("Supported: image/jpeg, video/x-h264 and video/x-raw-yuv with "
			              "sdk_format=Y800, at the sizes of the channel's resolution list."));
			return nullptr;
		}
		gst_caps_append(offered, gst_caps_copy(preferred));
	} else {
		// The platform's streams first, so that a pipeline that leaves the
		// choice open gets a stream as the platform configures it; then the
		// sizes and rates of the channel the properties name, of each kind.
		for (const StreamEntry &entry : list->entries()) {
			std::string merged = merge_props(entry.props.c_str(), properties);
			append_served(preferred, preferred_props, entry.media_type.c_str(), merged, &channels,
			              moved(entry, merged));
		}
		gst_caps_append(offered, gst_caps_copy(preferred));
		bool any = !gst_caps_is_empty(offered);
		const std::string y800 = std::string(daemon::kSdkFormatKey) + "=" + daemon::kY800Format;
		const std::pair<const char *, const char *> kinds[] = {
			{IMAGE_JPEG, ""}, {VIDEO_H264, ""}, {IMAGE_UNCOMPRESSED, y800.c_str()}};
		for (const auto &[media_type, kind_props] : kinds)
			any = append_served(offered, nullptr, media_type, merge_props(kind_props, properties),
			                    &channels, false) ||
			      any;
		if (!any) {
			fail(failure, GST_STREAM_ERROR, GST_STREAM_ERROR_FORMAT,
			     g_strdup_printf("The properties \"%s\" fit no format that this element gives.",
			                     properties),
			     g_strdup("sdk_format is for video/x-raw-yuv only, where it must be Y800."));
			return nullptr;
		}
	}
	offer->base_props = base;
	return offer;
}

} // namespace mirvo::gst
