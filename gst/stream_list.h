/* SPDX-License-Identifier: MIT */
#pragma once

// The platform's stream list (mirvo_platform_get_streams()) as plain entries,
// and the entry that a `stream` setting names.

#include "mirvo.h"

#include <string>
#include <vector>

namespace mirvo::gst {

struct StreamEntry {
	unsigned index = 0;  // position in the list, from 0
	std::string media_type;
	std::string props;   // empty when the entry has none
};

class StreamList {
public:
	StreamList() = default;
	// A list of these entries, numbered by their position.
	explicit StreamList(std::vector<StreamEntry> entries);

	// Reads the list from the stream cache, once, on `platform` (NULL: on
	// a connection of the call's own): true with the entries, none when the
	// service reports none; false when the service gave no list in time (the
	// library has logged why).
	bool read(mirvo_platform *platform);

	const std::vector<StreamEntry> &entries() const { return entries_; }

	// The entry `choice` names: all digits give a position, anything else is
	// compared with each entry's properties (the first equal one). NULL when
	// none matches.
	const StreamEntry *find(const char *choice) const;

	// A `stream` setting that names `entry`: its properties where they are
	// not empty and no earlier entry has the same, else its position.
	std::string choice_for(const StreamEntry &entry) const;

private:
	std::vector<StreamEntry> entries_;
};

} // namespace mirvo::gst
