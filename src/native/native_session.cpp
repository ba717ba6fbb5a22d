// SPDX-License-Identifier: MIT
#include "src/native/native_session.h"

#include "base/monotonic_deadline.h"
#include "src/log.h"
#include "src/query/max_framerate.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirvo::native {
namespace {

// The driver's node names have always fit this buffer; a longer name would
// be another node cut short, so it is refused instead.
constexpr std::size_t kDevicePathSize = 12;
constexpr int kReadyTimeoutMs = 1000;
// How often a slot the driver refused is offered again within that second.
constexpr int kRequeueIntervalMs = 10;

// Refuses a size whose buffer length does not fit the driver's 32 bits.
std::optional<uint32_t> checked_buffer_length(uint32_t width, uint32_t height)
{
	uint64_t length = image_buffer_length(width, height);
	if (length > UINT32_MAX) {
		log_line(LOG_ERR, "Native image size %ux%u is too large!", width, height);
		return std::nullopt;
	}
	return static_cast<uint32_t>(length);
}

int negated_errno(int result)
{
	return result < 0 ? -errno : 0;
}

// Hands the current slot to the driver. A refusal is remembered: the slot's
// buffer then still holds the image it held when it was last handed out, and
// the descriptor may still read ready from the image before it.
int queue_current_slot(mirvo_native *native)
{
	native->request[native->slot]->queued = driver::kSlotQueued;
	const int result = ioctl(native->fd, driver::kQueueSlot,
	                         static_cast<unsigned long>(native->request_offset[native->slot]));
	native->slot_unqueued = result < 0;
	return result;
}

// Gives back what `native` holds: for slot 0 and then slot 1 the image
// mapping, the image buffer and the request page, then the stream object, the
// setup block, the device and the handle. Slots below `images_handed_out`
// have an image buffer from the driver, mapped or not; everything else is given
// back only where it is held, so a half-opened session releases exactly what
// it acquired. Each failed step is logged and the rest carried out.
// @return 0 once the device is closed, else close()'s negated errno value.
int release_session(mirvo_native *native, int images_handed_out)
{
	for (int slot = 0; slot < 2; ++slot) {
		if (native->image[slot] &&
		    munmap(native->image[slot], native->image_length) != 0)
			log_line(LOG_ERR, "Unable to de-allocate native image!");
		if (slot < images_handed_out &&
		    ioctl(native->fd, driver::kReleaseImage,
		          static_cast<unsigned long>(native->image_offset[slot])) < 0)
			log_line(LOG_ERR, "Unable to de-allocate native image!");
		if (native->request[slot] && munmap(native->request[slot], driver::kRequestMapLength) != 0)
			log_line(LOG_ERR, "Unable to de-allocate native request!");
	}
	if (ioctl(native->fd, driver::kDestroyStream) < 0)
		log_line(LOG_ERR, "Unable to destroy vidstream object!");
	g_free(native->setup);
	int closed = negated_errno(::close(native->fd));
	g_free(native);
	return closed;
}

// Waits until `fd` is readable, for `timeout_ms`, which ends at `deadline`:
// a signal that interrupts the wait (an application's interval timer, say)
// resumes it with the time that is left, so only a real time-out gives 0.
// Only readability says a slot is done: an error condition on the node
// (POLLERR, or a hang-up with nothing to read) fails the wait, as no image
// was filled.
// @return 1 when readable, 0 on time-out, -1 when the wait fails.
int wait_readable(int fd, int timeout_ms, const MonotonicDeadline &deadline)
{
	int left_ms = timeout_ms;
	for (;;) {
		pollfd ready{fd, POLLIN, 0};
		const int polled = poll(&ready, 1, left_ms);
		if (polled > 0)
			return (ready.revents & (POLLERR | POLLNVAL)) || !(ready.revents & POLLIN) ? -1 : 1;
		if (polled == 0 || errno != EINTR)
			return polled;
		left_ms = deadline.remaining_ms();
		if (left_ms == 0)
			return 0;
	}
}

// Queues the current slot again, as often as the driver refuses it, until
// `deadline`: a driver that is busy for a moment costs one late image, one
// that stays busy a time-out, and neither a busy loop in the application.
// @return whether the driver took the slot.
bool queue_again_until(mirvo_native *native, const MonotonicDeadline &deadline)
{
	for (;;) {
		if (queue_current_slot(native) >= 0)
			return true;
		const int left_ms = deadline.remaining_ms();
		if (left_ms == 0)
			return false;
		// A signal only shortens the pause.
		poll(nullptr, 0, left_ms < kRequeueIntervalMs ? left_ms : kRequeueIntervalMs);
	}
}

void *map_shared(int fd, std::size_t length, uint32_t offset)
{
	return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
	            static_cast<off_t>(offset));
}

} // namespace

uint64_t image_buffer_length(uint32_t width, uint32_t height) noexcept
{
	uint64_t w = (uint64_t{width} + 15) / 16 * 16;
	uint64_t h = (uint64_t{height} + 15) / 16 * 16;
	return w * h * 2;
}

int32_t native_frame_period(uint32_t channel, query::BusCall *bus) noexcept
{
	return frame_period_from_framerate(bus ? query::read_max_framerate(*bus, channel)
	                                       : query::get_max_framerate(channel));
}

void fill_setup(driver::vidstream_setup *setup, uint32_t width, uint32_t height, int32_t period) noexcept
{
	std::memset(setup, 0, sizeof(*setup));
	setup->kind = driver::kSetupKind;
	setup->enabled = driver::kSetupEnabled;
	setup->width = width;
	setup->height = height;
	// Whole seconds go apart only from one second up; a shorter period, and
	// a negative one, goes whole into the microseconds.
	if (period >= 1000000) {
		setup->period_seconds = static_cast<uint32_t>(period / 1000000);
		setup->period_microseconds = period % 1000000;
	} else {
		setup->period_microseconds = period;
	}
}

mirvo_native *native_open_device(const char *path, uint32_t width, uint32_t height,
                                 int32_t period) noexcept
{
	std::optional<uint32_t> length = checked_buffer_length(width, height);
	if (!length)
		return nullptr;

	mirvo_native *native = g_new0(mirvo_native, 1);
	// Close-on-exec, so that a program the application starts is not handed
	// the camera.
	native->fd = ::open(path, O_RDWR | O_CLOEXEC);
	if (native->fd < 0) {
		log_line(LOG_ERR, "Unable to open native device %s!", path);
		g_free(native);
		return nullptr;
	}

	native->setup = g_new0(driver::vidstream_setup, 1);
	fill_setup(native->setup, width, height, period);
	if (ioctl(native->fd, driver::kCreateStream, native->setup) != 0) {
		g_free(native->setup);
		::close(native->fd);
		g_free(native);
		return nullptr;
	}

	native->slot = 0;
	native->image_length = *length;
	for (int slot = 0; slot < 2; ++slot) {
		// The offsets are taken as the driver gives them: a failed
		// allocation shows as a mapping that fails at that offset.
		native->request_offset[slot] = static_cast<uint32_t>(
			ioctl(native->fd, driver::kNewRequest, static_cast<unsigned long>(driver::kRequestKind)));
		void *page = map_shared(native->fd, driver::kRequestMapLength, native->request_offset[slot]);
		if (page == MAP_FAILED) {
			log_line(LOG_ERR, "Unable to allocate native image request!");
			release_session(native, slot);
			return nullptr;
		}
		driver::native_request *request = static_cast<driver::native_request *>(page);
		native->request[slot] = request;
		request->state = 0;
		request->reserved0 = 0;

		int image_result = ioctl(native->fd, driver::kNewImage, static_cast<unsigned long>(*length));
		native->image_offset[slot] = static_cast<uint32_t>(image_result);
		void *image = map_shared(native->fd, *length, native->image_offset[slot]);
		if (image == MAP_FAILED) {
			log_line(LOG_ERR, "Unable to allocate native image!");
			// A buffer the driver handed out is given back even though it
			// could not be mapped; a refused one is not.
			release_session(native, image_result < 0 ? slot : slot + 1);
			return nullptr;
		}
		native->image[slot] = image;

		request->image_offset = native->image_offset[slot];
		request->image_length = *length;
		request->state = driver::kSlotSetUp;
	}
	return native;
}

mirvo_native *open_native_channel(uint32_t channel, uint32_t width, uint32_t height,
                                  query::BusCall *bus) noexcept
{
	if (channel == 0) {
		log_line(LOG_ERR, "Unable to open channel below %d!", 1);
		return nullptr;
	}
	char path[MIRVO_DRIVER_NODE_PATH_SIZE];
	if (std::strlen(mirvo_driver_node_path(path, channel)) >= kDevicePathSize) {
		log_line(LOG_ERR, "Unable to open native device %s!", path);
		return nullptr;
	}
	// The size is checked before the framerate is asked for, so a refused
	// size opens nothing at all.
	if (!checked_buffer_length(width, height))
		return nullptr;
	return native_open_device(path, width, height, native_frame_period(channel, bus));
}

int start_native(mirvo_native *native) noexcept
{
	return negated_errno(queue_current_slot(native));
}

void *get_image_native(mirvo_native *native) noexcept
{
	const MonotonicDeadline deadline = MonotonicDeadline::after_ms(kReadyTimeoutMs);
	int ready_ms = kReadyTimeoutMs;
	// A buffer is handed out only when it was queued and filled since it was
	// last handed out: a slot the driver refused is queued first, and is not
	// waited for until the driver has taken it.
	if (native->slot_unqueued) {
		if (!queue_again_until(native, deadline)) {
			log_line(LOG_ERR, "Encode timeout");
			return nullptr;
		}
		ready_ms = deadline.remaining_ms();
	}
	// The wait does not say which slot is done; it is taken to be the
	// current one, the only one queued.
	if (wait_readable(native->fd, ready_ms, deadline) != 1) {
		log_line(LOG_ERR, "Encode timeout");
		return nullptr;
	}
	void *image = native->image[native->slot];
	native->slot = (native->slot + 1) % 2;
	// The image done is handed out even when the driver refuses the next
	// slot; the refusal is remembered, and the next call queues it again.
	queue_current_slot(native);
	return image;
}

int close_native(mirvo_native *native) noexcept
{
	return release_session(native, 2);
}

} // namespace mirvo::native
