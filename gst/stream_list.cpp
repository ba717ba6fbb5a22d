// SPDX-License-Identifier: MIT
#include "gst/stream_list.h"

#include "mirvo.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mirvo::gst {

StreamList::StreamList(std::vector<StreamEntry> entries) : entries_(std::move(entries))
{
	for (unsigned i = 0; i < entries_.size(); ++i)
		entries_[i].index = i;
}

bool StreamList::read(mirvo_platform *platform)
{
	entries_.clear();
	gchar **list = platform ? mirvo_platform_get_streams(platform) : dbus_cache_get_streams();
	if (!list)
		return false;
	// Each entry is a media type, a space and its properties, as
	// mirvo_stream_info_get() splits them; this read tells an empty list
	// from none at all, which that one does not.
	for (unsigned i = 0; list[i]; ++i) {
		const char *space = std::strchr(list[i], ' ');
		StreamEntry entry;
		entry.index = i;
		entry.media_type = space ? std::string(list[i], std::size_t(space - list[i])) : list[i];
		entry.props = space ? space + 1 : "";
		entries_.push_back(std::move(entry));
	}
	g_strfreev(list);
	return true;
}

const StreamEntry *StreamList::find(const char *choice) const
{
	if (!choice)
		return nullptr;
	// An empty choice is not a position; it matches the first entry without properties.
	bool digits = *choice != '\0';
	for (const char *c = choice; *c; ++c)
		digits = digits && g_ascii_isdigit(*c);
	if (digits) {
		errno = 0;
		guint64 index = g_ascii_strtoull(choice, nullptr, 10);
		if (errno || index >= entries_.size())
			return nullptr;
		return &entries_[index];
	}
	for (const StreamEntry &entry : entries_)
		if (entry.props == choice)
			return &entry;
	return nullptr;
}

std::string StreamList::choice_for(const StreamEntry &entry) const
{
	bool digits = !entry.props.empty();
	for (char c : entry.props)
		digits = digits && g_ascii_isdigit(c);
	// All-digit properties would be read back as a position, so they are not used. Comparing
	// addresses detects duplicates: if entries 0 and 2 have equal properties, entry 2 gets "2".
	// `entry` must therefore be an element of entries(), not a copy.
	const StreamEntry *named = entry.props.empty() || digits ? nullptr : find(entry.props.c_str());
	if (named == &entry)
		return entry.props;
	return std::to_string(entry.index);
}

} // namespace mirvo::gst
