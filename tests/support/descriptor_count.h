/* SPDX-License-Identifier: MIT */
#pragma once

// Descriptors open in this process right now, for checks that an operation
// leaves none behind. Header-only, so that the fuzz targets share it.

#include "base/proc_entries.h"

#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace mirvo::test {

inline int open_descriptor_count()
{
	return base::open_descriptors();
}

// open_descriptor_count() once it reads `expected`, or after about a second.
// Other threads of a test program open descriptors for a moment of their own
// (the C library reads the processor count from /sys when a thread first
// allocates), so one reading may catch one of them; a descriptor that is
// really left open still reads so after the second.
inline int settled_descriptor_count(int expected)
{
	int count = open_descriptor_count();
	for (int tries = 0; count != expected && tries < 100; ++tries) {
		usleep(10000);
		count = open_descriptor_count();
	}
	return count;
}

// The count once it has stayed the same for 50 ms (at most about 2 s): for a
// count taken before a test while connections of an earlier one may still
// be closing on GLib's D-Bus thread.
inline int steady_descriptor_count()
{
	int count = open_descriptor_count();
	for (int tries = 0, same = 0; same < 5 && tries < 200; ++tries) {
		usleep(10000);
		const int now = open_descriptor_count();
		same = now == count ? same + 1 : 0;
		count = now;
	}
	return count;
}

// The descriptors open in this process right now whose link in /proc names
// one of `kinds` ("timerfd", a memory file's name, ...).
inline std::vector<int> descriptors_of_kind(std::initializer_list<const char *> kinds)
{
	std::vector<int> fds;
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return fds;
	while (dirent *entry = readdir(dir)) {
		const std::string link = std::string("/proc/self/fd/") + entry->d_name;
		char target[256];
		const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
		if (n <= 0)
			continue;
		const std::string what(target, static_cast<std::size_t>(n));
		for (const char *kind : kinds)
			if (what.find(kind) != std::string::npos) {
				fds.push_back(std::atoi(entry->d_name));
				break;
			}
	}
	closedir(dir);
	return fds;
}

} // namespace mirvo::test
