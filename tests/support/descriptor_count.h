#pragma once

// Descriptors open in this process right now, for checks that an operation
// leaves none behind. Header-only, so that the fuzz targets share it.

#include <dirent.h>

namespace mirvo::test {

inline int open_descriptor_count()
{
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return -1;
	int count = 0;
	while (dirent *entry = readdir(dir))
		if (entry->d_name[0] != '.')
			++count;
	closedir(dir);
	return count - 1;  // the folder's own descriptor
}

} // namespace mirvo::test
