// SPDX-License-Identifier: MIT
#include "gst/stream_caps.h"

#include "mirvo.h"
#include "peers/daemon_properties.h"

#include <cerrno>
#include <cstdlib>

namespace mirvo::gst {

namespace {

// Caps fields of the three kinds of picture. Sizes and rates are left to the
// daemon: whatever it accepts in the "resolution" and "fps" items.
GstStructure *jpeg_structure()
{
	return gst_structure_new_empty("image/jpeg");
}

GstStructure *h264_structure()
{
	return gst_structure_new("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
	                         "alignment", G_TYPE_STRING, "au", nullptr);
}

GstStructure *gray8_structure()
{
	return gst_structure_new("video/x-raw", "format", G_TYPE_STRING, "GRAY8", nullptr);
}

// Called before any fixed size or rate is set, since setting a field again replaces its value:
// whatever the caller does not overwrite stays a range. The rate starts at 1/1, so caps that ask
// only for less than one frame a second do not intersect these.
void set_open_geometry(GstStructure *s)
{
	gst_structure_set(s, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE,
	                  1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE, 1, 1, G_MAXINT, 1,
	                  nullptr);
}

// A whole number in 1..G_MAXINT, all of `text`.
bool parse_positive(const char *text, int *value)
{
	// g_ascii_strtoull() would skip leading spaces and take a sign, so " 5" or "+5" would pass
	// without this test. It also refuses the empty string.
	if (!g_ascii_isdigit(*text))
		return false;
	// The conversion sets errno on overflow but does not clear it on success, so a stale value
	// would look like a failure.
	errno = 0;
	char *end = nullptr;
	unsigned long long parsed = g_ascii_strtoull(text, &end, 10);
	if (errno || *end || parsed == 0 || parsed > G_MAXINT)
		return false;
	*value = static_cast<int>(parsed);
	return true;
}

// Splits at the first 'x': "1920x1080" gives 1920 and 1080, while "640x480x2" fails because
// "480x2" is not all digits. When only the height is bad, *width has already been written, so
// callers use the two only on true.
bool parse_resolution(const std::string &text, int *width, int *height)
{
	std::size_t x = text.find('x');
	if (x == std::string::npos)
		return false;
	return parse_positive(text.substr(0, x).c_str(), width) &&
	       parse_positive(text.c_str() + x + 1, height);
}

} // namespace

std::vector<Item> split_items(const char *props)
{
	std::vector<Item> items;
	if (!props)
		return items;
	for (const daemon::PropertyItem &item : daemon::PropertyItems(props))
		items.push_back({std::string(item.key), std::string(item.text)});
	return items;
}

std::string join_items(const std::vector<Item> &items)
{
	std::string joined;
	for (const Item &item : items) {
		if (!joined.empty())
			joined += '&';
		joined += item.text;
	}
	return joined;
}

// The text is the key, '=' and the value, so the value starts one character after the key; an item
// without '=' gives an empty value and still counts as found. *value is left alone when nothing
// matches.
bool find_item(const std::vector<Item> &items, const char *key, std::string *value)
{
	for (const Item &item : items) {
		if (item.key == key) {
			*value = item.text.size() > item.key.size() ? item.text.substr(item.key.size() + 1)
			                                            : std::string();
			return true;
		}
	}
	return false;
}

void set_item(std::vector<Item> *items, const char *key, const std::string &value)
{
	std::string text = std::string(key) + "=" + value;
	for (Item &item : *items) {
		if (item.key == key) {
			item.text = text;
			return;
		}
	}
	items->push_back({key, text});
}

// Items appended from extra are searched too, so a key repeated there ends up once, with its last
// text: "fps=10&a=1" with "fps=20&b=2&b=3" gives "fps=20&a=1&b=3".
std::string merge_props(const char *base, const char *extra)
{
	std::vector<Item> items = split_items(base);
	for (Item &item : split_items(extra)) {
		bool replaced = false;
		for (Item &existing : items) {
			if (existing.key == item.key) {
				existing.text = item.text;
				replaced = true;
				break;
			}
		}
		if (!replaced)
			items.push_back(std::move(item));
	}
	return join_items(items);
}

std::vector<Item> unreadable_geometry(const char *props)
{
	std::vector<Item> unreadable;
	// Merging over no base reduces repeated keys to their last item. The split items own their
	// strings, so they outlive the merged text they were read from.
	for (const Item &item : split_items(merge_props(nullptr, props).c_str())) {
		std::string value =
			item.text.size() > item.key.size() ? item.text.substr(item.key.size() + 1) : "";
		int width, height, fps;
		if ((item.key == daemon::kResolutionKey && !parse_resolution(value, &width, &height)) ||
		    (item.key == daemon::kFpsKey && !parse_positive(value.c_str(), &fps)))
			unreadable.push_back(item);
	}
	return unreadable;
}

// A value that does not parse, such as "0" or "two", gives channel 1 just as a missing item does.
uint32_t channel_of(const char *props)
{
	std::string value;
	int channel = 0;
	if (find_item(split_items(props), daemon::kCameraKey, &value) &&
	    parse_positive(value.c_str(), &channel))
		return static_cast<uint32_t>(channel);
	return 1;
}

GstCaps *template_caps()
{
	GstCaps *caps = gst_caps_new_empty();
	for (GstStructure *s : {jpeg_structure(), h264_structure(), gray8_structure()}) {
		set_open_geometry(s);
		// The caps take ownership of the structure, so it is not freed here.
		gst_caps_append_structure(caps, s);
	}
	return caps;
}

GstCaps *caps_for_stream(const char *media_type, const char *props)
{
	std::vector<Item> items = split_items(props);
	std::string format;
	bool has_format = find_item(items, daemon::kSdkFormatKey, &format);
	GstStructure *s = nullptr;
	if (g_strcmp0(media_type, IMAGE_JPEG) == 0 && !has_format)
		s = jpeg_structure();
	else if (g_strcmp0(media_type, VIDEO_H264) == 0 && !has_format)
		s = h264_structure();
	else if (g_strcmp0(media_type, IMAGE_UNCOMPRESSED) == 0 && has_format &&
	         daemon::is_y800(format))
		s = gray8_structure();
	if (!s)
		return nullptr;
	// Ranges go in first; the items below narrow them only when they parse. A resolution with one
	// bad half leaves both width and height open.
	set_open_geometry(s);

	std::string value;
	int width, height, fps;
	if (find_item(items, daemon::kResolutionKey, &value) &&
	    parse_resolution(value, &width, &height))
		gst_structure_set(s, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
	if (find_item(items, daemon::kFpsKey, &value) && parse_positive(value.c_str(), &fps))
		gst_structure_set(s, "framerate", GST_TYPE_FRACTION, fps, 1, nullptr);
	GstCaps *caps = gst_caps_new_empty();
	gst_caps_append_structure(caps, s);
	return caps;
}

// *props is written only on success, but *media_type may already be set when the size or rate is
// refused.
bool stream_for_caps(const GstStructure *structure, const char *base, std::string *media_type,
                     std::string *props)
{
	const char *name = gst_structure_get_name(structure);
	std::vector<Item> items = split_items(base);
	bool gray8 = false;
	if (g_str_equal(name, "image/jpeg")) {
		*media_type = IMAGE_JPEG;
	} else if (g_str_equal(name, "video/x-h264")) {
		*media_type = VIDEO_H264;
	} else if (g_str_equal(name, "video/x-raw") &&
	           g_strcmp0(gst_structure_get_string(structure, "format"), "GRAY8") == 0) {
		*media_type = IMAGE_UNCOMPRESSED;
		gray8 = true;
	} else {
		return false;
	}

	int width = 0, height = 0, num = 0, den = 0;
	// These getters fail on a missing field or a range, so caps that are not fixed are refused
	// here.
	if (!gst_structure_get_int(structure, "width", &width) ||
	    !gst_structure_get_int(structure, "height", &height) ||
	    !gst_structure_get_fraction(structure, "framerate", &num, &den) || width <= 0 ||
	    height <= 0 || num <= 0 || den <= 0)
		return false;
	// The daemon takes whole frames a second: the nearest one, at least 1.
	gint64 fps = (gint64(num) + den / 2) / den;
	// Halves round up: 30000/1001 gives 30 and 15/2 gives 8, while 1/4 gives 0 and is raised to 1.
	if (fps < 1)
		fps = 1;
	set_item(&items, daemon::kResolutionKey, std::to_string(width) + "x" + std::to_string(height));
	set_item(&items, daemon::kFpsKey, std::to_string(fps));
	std::string format;
	// A Y800 format already in base keeps its own spelling; only a missing or different one is
	// replaced.
	if (gray8 && (!find_item(items, daemon::kSdkFormatKey, &format) || !daemon::is_y800(format)))
		set_item(&items, daemon::kSdkFormatKey, daemon::kY800Format);
	*props = join_items(items);
	return true;
}

} // namespace mirvo::gst
