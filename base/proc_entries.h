/* SPDX-License-Identifier: MIT */
#pragma once

// What this process holds right now, read from /proc/self: its open
// descriptors and its threads, for the checks and measurements that an
// operation leaves none behind.

#include <dirent.h>

namespace mirvo::base {

// Entries of a folder of /proc/self, or -1 when it cannot be read.
inline int proc_entries(const char *folder)
{
	DIR *dir = opendir(folder);
	if (!dir)
		return -1;
	int count = 0;
	while (dirent *entry = readdir(dir))
		if (entry->d_name[0] != '.')
			++count;
	closedir(dir);
	return count;
}

// Open descriptors, not counting the one that reads them.
inline int open_descriptors()
{
	const int entries = proc_entries("/proc/self/fd");
	return entries < 0 ? -1 : entries - 1;
}

inline int threads()
{
	return proc_entries("/proc/self/task");
}

} // namespace mirvo::base
