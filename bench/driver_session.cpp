// SPDX-License-Identifier: MIT
#include "bench/driver_session.h"

#include "peers/driver_abi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace mirvo::bench {

std::size_t native_buffer_bytes(uint32_t width, uint32_t height)
{
	// Rounding up to 16 leaves multiples as they are: 1920x1080 becomes 1920x1088, which at 2
	// bytes a pixel is 4177920 bytes.
	return std::size_t{(width + 15) / 16 * 16} * ((height + 15) / 16 * 16) * 2;
}

// A failing step returns early with `ok_` still false. What was obtained until then stays recorded
// in the members, and the destructor gives back just that.
DriverSession::DriverSession(uint32_t channel, uint32_t width, uint32_t height,
                             int32_t period_us)
    : length_(native_buffer_bytes(width, height))
{
	char path[MIRVO_DRIVER_NODE_PATH_SIZE];
	fd_ = ::open(mirvo_driver_node_path(path, channel), O_RDWR | O_CLOEXEC);
	if (fd_ < 0 || !create_stream(width, height, period_us))
		return;
	for (Slot &slot : slots_)
		if (!set_up(&slot))
			return;
	ok_ = true;
}

DriverSession::~DriverSession()
{
	for (Slot &slot : slots_) {
		if (slot.image)
			::munmap(slot.image, length_);
		// Tested apart from the mapping, since the driver may have handed out a buffer that then
		// could not be mapped.
		if (slot.image_offset >= 0)
			::ioctl(fd_, driver::kReleaseImage, static_cast<unsigned long>(slot.image_offset));
		if (slot.request)
			::munmap(slot.request, driver::kRequestMapLength);
	}
	if (created_)
		::ioctl(fd_, driver::kDestroyStream);
	// The descriptor goes last because the release and destroy commands above are issued on it.
	if (fd_ >= 0)
		::close(fd_);
}

bool DriverSession::create_stream(uint32_t width, uint32_t height, int32_t period_us)
{
	driver::vidstream_setup setup{};
	setup.kind = driver::kSetupKind;
	setup.enabled = driver::kSetupEnabled;
	setup.width = width;
	setup.height = height;
	setup.period_microseconds = period_us;
	created_ = ::ioctl(fd_, driver::kCreateStream, &setup) == 0;
	return created_;
}

bool DriverSession::set_up(Slot *slot)
{
	slot->request_offset =
	    ::ioctl(fd_, driver::kNewRequest, static_cast<unsigned long>(driver::kRequestKind));
	// The command's result is the offset to map at. A failed ioctl() gives -1, which map() turns
	// into a null pointer, so one check covers both steps.
	slot->request = map(driver::kRequestMapLength, slot->request_offset);
	if (!slot->request)
		return false;
	slot->image_offset = ::ioctl(fd_, driver::kNewImage, static_cast<unsigned long>(length_));
	slot->image = map(length_, slot->image_offset);
	if (!slot->image)
		return false;
	auto *request = static_cast<driver::native_request *>(slot->request);
	// The request page is a shared mapping, so these writes tell the driver which image buffer
	// belongs to the slot.
	request->image_offset = static_cast<uint32_t>(slot->image_offset);
	request->image_length = static_cast<uint32_t>(length_);
	request->state = driver::kSlotSetUp;
	return true;
}

void *DriverSession::map(std::size_t length, int offset)
{
	if (offset < 0)
		return nullptr;
	void *mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
	return mapped == MAP_FAILED ? nullptr : mapped;
}

bool DriverSession::queue(int slot)
{
	// The mark is written through the mapped page, so call this only once ok() is true, and with
	// slot 0 or 1. It has to be in place before the driver is told of the slot.
	static_cast<driver::native_request *>(slots_[slot].request)->queued = driver::kSlotQueued;
	return ::ioctl(fd_, driver::kQueueSlot,
	               static_cast<unsigned long>(slots_[slot].request_offset)) == 0;
}

bool DriverSession::wait_ready(int timeout_ms)
{
	pollfd ready{fd_, POLLIN, 0};
	// A time-out and a failed poll() both return false and cannot be told apart here.
	return ::poll(&ready, 1, timeout_ms) == 1;
}

} // namespace mirvo::bench
