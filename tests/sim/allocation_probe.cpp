// SPDX-License-Identifier: MIT
// An application testing its own allocation failures: from the start every
// operator new fails, and it works the camera driver's node with the calls
// that need none, then closes a pipe. Status 0 when every call answered.
#include "peers/driver_abi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

// Replacing the global operators makes a C++ allocation anywhere beneath the calls in main throw.
// main takes one stream from open to close, and each step depends on the one before it. The value
// returned by each buffer ioctl becomes the mmap offset and is later passed back to name that
// buffer. The first failing step ends the run with status 1.
void *operator new(std::size_t)
{
	throw std::bad_alloc();
}

void *operator new[](std::size_t)
{
	throw std::bad_alloc();
}

// Nothing is ever handed out above, so there is nothing to give back.
void operator delete(void *) noexcept {}
void operator delete[](void *) noexcept {}
void operator delete(void *, std::size_t) noexcept {}
void operator delete[](void *, std::size_t) noexcept {}

namespace {

namespace driver = mirvo::driver;

constexpr std::size_t kImageBytes = 64 * 1024;


// printf does not go through operator new, so a failure can still be reported.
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
	driver::vidstream_setup setup{};
	setup.kind = driver::kSetupKind;
	setup.enabled = driver::kSetupEnabled;
	if (ioctl(fd, driver::kCreateStream, &setup) != 0)
		return fail("create");
	int request = ioctl(fd, driver::kNewRequest, static_cast<unsigned long>(driver::kRequestKind));
	int image = ioctl(fd, driver::kNewImage, static_cast<unsigned long>(kImageBytes));
	if (request < 0 || image < 0)
		return fail("new buffers");
	void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, request);
	void *pixels = mmap(nullptr, kImageBytes, PROT_READ, MAP_SHARED, fd, image);
	if (page == MAP_FAILED || pixels == MAP_FAILED)
		return fail("mmap");
	auto *slot = static_cast<driver::native_request *>(page);
	// The queue ioctl passes only the request's offset, so the slot must be filled in through the
	// shared mapping first.
	slot->image_offset = static_cast<uint32_t>(image);
	slot->image_length = kImageBytes;
	slot->state = driver::kSlotSetUp;
	slot->queued = driver::kSlotQueued;
	if (ioctl(fd, driver::kQueueSlot, static_cast<unsigned long>(request)) != 0)
		return fail("queue");
	pollfd ready{fd, POLLIN, 0};
	// A time-out after five seconds gives 0 and an error gives -1; both fail here.
	if (poll(&ready, 1, 5000) != 1)
		return fail("wait");
	if (munmap(pixels, kImageBytes) != 0 || munmap(page, 4096) != 0)
		return fail("munmap");
	// The image is released while its stream still exists.
	if (ioctl(fd, driver::kReleaseImage, static_cast<unsigned long>(image)) != 0 || ioctl(fd, driver::kDestroyStream) != 0)
		return fail("release");
	if (close(fd) != 0)
		return fail("close");
	std::printf("every call answered\n");
	return 0;
}
