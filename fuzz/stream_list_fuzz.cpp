// SPDX-License-Identifier: MIT
// The stream cache's entries through the splitting into records. The first
// byte of the input is the separator: the rest, cut at every separator byte,
// is the list of entries (a NUL ends an entry's text, as on the bus, where
// strings hold none). Every record must hold both sides of the entry's first
// space, in the entries' order, and releasing the list must free everything.
#include "src/query/stream_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> entries_of(const uint8_t *data, size_t size)
{
	std::vector<std::string> entries;
	if (size < 2)
		return entries;
	const char separator = static_cast<char>(data[0]);
	std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
	std::string::size_type start = 0;
	for (;;) {
		std::string::size_type end = rest.find(separator, start);
		std::string entry = rest.substr(start, end == std::string::npos ? end : end - start);
		entries.push_back(entry.substr(0, entry.find('\0')));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
	return entries;
}

void check_record(const mirvo_stream_info *info, const std::string &entry)
{
	if (!info || !info->type)
		std::abort();
	const std::string type = info->type;
	if (type.find(' ') != std::string::npos)
		std::abort();
	if (info->props) {
		if (type + " " + info->props != entry)
			std::abort();
	} else if (type != entry) {
		std::abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0) {
		if (mirvo::query::split_stream_entries(nullptr))
			std::abort();
		return 0;
	}
	const std::vector<std::string> entries = entries_of(data, size);
	std::vector<const char *> strings;
	for (const std::string &entry : entries)
		strings.push_back(entry.c_str());
	strings.push_back(nullptr);

	mirvo_stream_info **list = mirvo::query::split_stream_entries(strings.data());
	if (entries.empty()) {
		if (list)
			std::abort();
		return 0;
	}
	if (!list)
		std::abort();
	for (std::size_t i = 0; i < entries.size(); ++i)
		check_record(list[i], entries[i]);
	if (list[entries.size()])
		std::abort();
	mirvo::query::stream_info_free(list);
	return 0;
}
