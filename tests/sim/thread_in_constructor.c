/* SPDX-License-Identifier: MIT */
/* A library whose constructor starts a thread and waits for it, as tracing
 * libraries do: the thread's calls come while the loader's lock is held by
 * the thread that loads the library. The thread makes the first calls of the
 * program to every function the simulator's preload stands in front of. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

int thread_in_constructor_done;

static void *first_calls(void *unused)
{
	(void)unused;
	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = "/nonexistent/socket"};
	(void)!connect(fd, (struct sockaddr *)&address, sizeof(address));
	close(fd);
	fd = open("/dev/null", O_RDONLY);
	int pending = 0;
	(void)!ioctl(fd, FIONREAD, &pending);
	close(fd);
	void *page = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (page != MAP_FAILED)
		munmap(page, 4096);
	syslog(LOG_INFO, "first calls made");
	return NULL;
}

__attribute__((constructor)) static void start_and_wait(void)
{
	pthread_t thread;
	if (pthread_create(&thread, NULL, first_calls, NULL) != 0)
		return;
	struct timespec until;
	clock_gettime(CLOCK_REALTIME, &until);
	until.tv_sec += 20;
	/* Bounded, so that a thread stuck behind the loader's lock shows as a
	 * failure rather than a hang. */
	thread_in_constructor_done = pthread_timedjoin_np(thread, NULL, &until) == 0;
}
