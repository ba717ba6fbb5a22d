/* SPDX-License-Identifier: MIT */
/* Built with a sanitizer: four threads each work a camera node of the
 * simulator at once (create, a request page mapped and unmapped, destroy)
 * and allocate. Prints "ok" and ends with 0 when every call answered. */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
static void *work(void *arg) {
	(void)arg;
	int fd = open("/dev/cam0", O_RDWR);
	if (fd < 0) return "open";
	unsigned char setup[732] = {0}; setup[0] = 2; setup[4] = 1;
	if (ioctl(fd, 0x82DC2AE0, setup) != 0) return "create";
	int request = ioctl(fd, 0x80042A11, 2UL);
	void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, request);
	if (page == MAP_FAILED) return "mmap";
	munmap(page, 4096);
	ioctl(fd, 0x20002AE3);
	close(fd);
	char *p = malloc(16); strcpy(p, "x"); free(p);
	return NULL;
}
int main(void) {
	pthread_t t[4]; void *r; int bad = 0;
	for (int i = 0; i < 4; ++i) pthread_create(&t[i], NULL, work, NULL);
	for (int i = 0; i < 4; ++i) { pthread_join(t[i], &r); if (r) { printf("%s failed\n", (char*)r); bad = 1; } }
	printf(bad ? "failed\n" : "ok\n");
	return bad;
}
