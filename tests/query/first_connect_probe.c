/* SPDX-License-Identifier: MIT */
/* A process's first query on a platform handle with only SPARE descriptors
   free (its limit lowered so that SPARE numbers are free below it): prints "list" or
   "none" and exits 0; a process that GLib ends instead dies of SIGTRAP. */
#include <mirvo.h>

#include <dirent.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

/* The lowest descriptor limit under which exactly `spare` numbers are free
   (descriptors open above it stay open, but no new one can be made there);
   -1 when /proc cannot be read. */
static long limit_with_spare(int spare)
{
	char open_below[4096] = {0};
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return -1;
	struct dirent *entry;
	while ((entry = readdir(dir)) != NULL) {
		int fd = atoi(entry->d_name);
		if (entry->d_name[0] != '.' && fd != dirfd(dir) && fd >= 0 && fd < 4096)
			open_below[fd] = 1;
	}
	closedir(dir);
	long free_numbers = 0;
	for (long limit = 0; limit < 4096; ++limit) {
		if (free_numbers == spare)
			return limit;
		if (!open_below[limit])
			++free_numbers;
	}
	return -1;
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	mirvo_platform *platform = mirvo_platform_new(5000);
	if (!platform)
		return 3;
	const long wanted = limit_with_spare(atoi(argv[1]));
	struct rlimit limit;
	if (wanted < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return 2;
	limit.rlim_cur = (rlim_t)wanted;
	if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
		return 2;
	char **streams = mirvo_platform_get_streams(platform);
	puts(streams ? "list" : "none");
	g_strfreev(streams);
	mirvo_platform_free(platform);
	return 0;
}
