// SPDX-License-Identifier: MIT
// An application testing its own allocation failures: from the start every
// operator new fails, and it works the camera driver's node with the calls
// that need none, then closes a pipe. Status 0 when every call answered.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

void *operator new(std::size_t)
{
	throw std::bad_alloc();
}

void *operator new[](std::size_t)
{
	throw std::bad_alloc();
}

void operator delete(void *) noexcept {}
void operator delete[](void *) noexcept {}
void operator delete(void *, std::size_t) noexcept {}
void operator delete[](void *, std::size_t) noexcept {}

namespace {

constexpr unsigned long kCreate = 0x82DC2AE0;
constexpr unsigned long kNewRequest = 0x80042A11;
constexpr unsigned long kNewImage = 0x20002A90;
constexpr unsigned long kQueue = 0x40042A10;
constexpr unsigned long kRelease = 0x20002A91;
constexpr unsigned long kDestroy = 0x20002AE3;
constexpr std::size_t kImageBytes = 64 * 1024;

void put(void *record, std::size_t at, uint32_t value)
{
	std::memcpy(static_cast<unsigned char *>(record) + at, &value, sizeof(value));
}

int fail(const char *what)
{
	std::printf("%s failed\n", what);
	return 1;
}

} // namespace

int main()
{
	int pipe_fds[2];
	if (pipe(pipe_fds) != 0 || close(pipe_fds[0]) != 0 || close(pipe_fds[1]) != 0)
		return fail("close of a pipe");
	int fd = open("/dev/cam0", O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return fail("open");
	unsigned char setup[732] = {};
	put(setup, 0, 2);
	setup[4] = 1;
	if (ioctl(fd, kCreate, setup) != 0)
		return fail("create");
	int request = ioctl(fd, kNewRequest, 2UL);
	int image = ioctl(fd, kNewImage, static_cast<unsigned long>(kImageBytes));
	if (request < 0 || image < 0)
		return fail("new buffers");
	void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, request);
	void *pixels = mmap(nullptr, kImageBytes, PROT_READ, MAP_SHARED, fd, image);
	if (page == MAP_FAILED || pixels == MAP_FAILED)
		return fail("mmap");
	put(page, 564, static_cast<uint32_t>(image));
	put(page, 568, kImageBytes);
	put(page, 0, 2);
	put(page, 600, 2);
	if (ioctl(fd, kQueue, static_cast<unsigned long>(request)) != 0)
		return fail("queue");
	pollfd ready{fd, POLLIN, 0};
	if (poll(&ready, 1, 5000) != 1)
		return fail("wait");
	if (munmap(pixels, kImageBytes) != 0 || munmap(page, 4096) != 0)
		return fail("munmap");
	if (ioctl(fd, kRelease, static_cast<unsigned long>(image)) != 0 || ioctl(fd, kDestroy) != 0)
		return fail("release");
	if (close(fd) != 0)
		return fail("close");
	std::printf("every call answered\n");
	return 0;
}
