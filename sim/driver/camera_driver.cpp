// SPDX-License-Identifier: MIT
// The camera driver stand-in's model: its nodes, their stream objects,
// request pages and image buffers, the queueing and pacing of slots, and the
// simulator's fault board. The interposed calls that reach it are in
// sim/interpose/driver_calls.cpp, the records tests read in
// camera_records.cpp. Nothing here throws or allocates.
//
// The C library's mmap() is called through the table of real functions,
// declared with the C library's own types: mmap() must stay mmap() on 32-bit
// systems (the C library allows 64-bit time only with 64-bit offsets).
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "sim/driver/driver_state.h"
#include "sim/driver/node_calls.h"
#include "peers/driver_abi.h"
#include "sim/interpose/real_functions.h"
#include "sim/interpose/sim_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirvo::sim {

namespace {

State g_state;

} // namespace

State &state()
{
	return g_state;
}

__thread bool t_locked __attribute__((tls_model("initial-exec")));

namespace {

// Where the fields the stand-in reads sit in a request page and in the setup
// block.
constexpr std::size_t kRequestState = offsetof(driver::native_request, state);
constexpr std::size_t kRequestImageOffset = offsetof(driver::native_request, image_offset);
constexpr std::size_t kRequestImageLength = offsetof(driver::native_request, image_length);
constexpr std::size_t kRequestQueued = offsetof(driver::native_request, queued);
constexpr std::size_t kSetupPeriodSeconds = offsetof(driver::vidstream_setup, period_seconds);
constexpr std::size_t kSetupPeriodMicroseconds =
	offsetof(driver::vidstream_setup, period_microseconds);

int fail_no_function()
{
	errno = ENOSYS;
	return -1;
}

const RealFunctions &real()
{
	return real_functions();
}

int real_close(int fd)
{
	return real().close ? real().close(fd) : fail_no_function();
}

std::size_t page_size()
{
	static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
	return size;
}

std::size_t round_to_pages(std::size_t n)
{
	return (n + page_size() - 1) / page_size() * page_size();
}

// "/dev/cam" followed by decimal digits and nothing else.
bool is_camera_node(const char *path, unsigned long *node)
{
	constexpr std::size_t kPrefixLength = sizeof(driver::kNodePrefix) - 1;
	if (!path || std::strncmp(path, driver::kNodePrefix, kPrefixLength) != 0)
		return false;
	const char *digits = path + kPrefixLength;
	if (*digits < '0' || *digits > '9')
		return false;
	char *end = nullptr;
	errno = 0;
	unsigned long n = std::strtoul(digits, &end, 10);
	if (*end != '\0' || errno == ERANGE)
		return false;
	*node = n;
	return true;
}

Device *find_device(State &s, int fd)
{
	for (Device &d : s.devices)
		if (d.fd == fd)
			return &d;
	return nullptr;
}

Allocation *find_allocation(Device &d, uint64_t offset, bool image)
{
	for (Allocation &a : d.allocations)
		if (a.offset == offset && a.image == image)
			return &a;
	return nullptr;
}

void free_allocations(Device &d)
{
	for (Allocation &a : d.allocations)
		real_close(a.memfd);
	d.allocations.clear();
}

int fail(int error)
{
	errno = error;
	return -1;
}

// Under the simulator, the nodes of the channels its camera describes
// (MIRVO_SIM_CHANNELS, channel numbers from 1: node N is channel N + 1); every
// node otherwise.
bool node_described(unsigned long node)
{
	const char *channels = std::getenv("MIRVO_SIM_CHANNELS");
	if (!channels)
		return true;
	for (const char *at = channels; *at;) {
		char *end = nullptr;
		unsigned long channel = std::strtoul(at, &end, 10);
		if (end == at)
			break;
		if (channel == node + 1)
			return true;
		at = *end == ',' ? end + 1 : end;
	}
	return false;
}

// A line for mirvo-sim --verbose: what the program asked of the driver.
template <typename... Args>
void log_driver(const char *format, Args... args)
{
	if (!sim_log_verbose())
		return;
	char text[512];
	std::snprintf(text, sizeof(text), format, args...);
	char program[96];
	sim_log_printf("mirvo-sim: driver: %s: %s", sim_log_program(program, sizeof(program)), text);
}

// A command as the log shows it, in `text` of 160 bytes.
const char *describe_command(const Device &d, unsigned long code, uintptr_t argument, char *text)
{
	constexpr std::size_t kTextSize = 160;
	switch (code) {
	case driver::kCreateStream:
		std::snprintf(text, kTextSize, "create the stream object, a frame every %lld us",
		              static_cast<long long>(d.setup_period_us));
		break;
	case driver::kNewRequest:
		std::snprintf(text, kTextSize, "new request page (%lu)", static_cast<unsigned long>(argument));
		break;
	case driver::kNewImage:
		std::snprintf(text, kTextSize, "new image buffer of %lu bytes",
		              static_cast<unsigned long>(argument));
		break;
	case driver::kQueueSlot:
		std::snprintf(text, kTextSize, "queue the slot of request page 0x%lx",
		              static_cast<unsigned long>(argument));
		break;
	case driver::kReleaseImage:
		std::snprintf(text, kTextSize, "release the image buffer at 0x%lx",
		              static_cast<unsigned long>(argument));
		break;
	case driver::kDestroyStream:
		std::snprintf(text, kTextSize, "destroy the stream object");
		break;
	default:
		std::snprintf(text, kTextSize, "unknown command 0x%lX", code);
		break;
	}
	return text;
}

// The simulator's fault board, mapped on first use; nullptr when the
// process runs without one. Locked.
CameraBoard *board(State &s)
{
	if (s.board_looked_up)
		return s.board;
	s.board_looked_up = true;
	const char *path = std::getenv("MIRVO_SIM_CAMERA_FAULTS");
	if (!path || !*path)
		return nullptr;
	int saved_errno = errno;
	int fd = real().open ? real().open(path, O_RDWR | O_CLOEXEC) : -1;
	if (fd >= 0) {
		void *mapped = real().mmap(nullptr, sizeof(CameraBoard), PROT_READ | PROT_WRITE, MAP_SHARED,
		                         fd, 0);
		real_close(fd);
		if (mapped != MAP_FAILED && static_cast<CameraBoard *>(mapped)->magic == kBoardMagic)
			s.board = static_cast<CameraBoard *>(mapped);
	}
	errno = saved_errno;
	return s.board;
}

// The board's record of the channel a node belongs to (node 0 is channel 1).
BoardChannel *board_channel(State &s, const Device &d)
{
	CameraBoard *b = board(s);
	if (!b || d.node >= b->channels)
		return nullptr;
	return &b->channel[d.node];
}

// Starts the channel's faults that wait for this many queued images.
void start_due_faults(const CameraBoard &b, BoardChannel &channel, int32_t images)
{
	for (BoardFault *fault : {&channel.not_ready, &channel.fail}) {
		int32_t after = fault->start_after_images;
		if (after >= 0 && images >= after &&
		    fault->start_after_images.compare_exchange_strong(after, -1))
			board_start(b, *fault);
	}
}

// Whether the board fails this command now, as the driver would.
bool board_fails(State &s, const Device &d, unsigned long code, int *error)
{
	BoardChannel *channel = board_channel(s, d);
	if (!channel)
		return false;
	start_due_faults(*s.board, *channel, channel->images);
	BoardFault &fault = channel->fail;
	if (fault.code != code)
		return false;
	int32_t once = 1;
	if (fault.until_ms <= board_now(*s.board) && !fault.once.compare_exchange_strong(once, 0))
		return false;
	*error = code == driver::kQueueSlot ? EBUSY : (code == driver::kReleaseImage || code == driver::kDestroyStream) ? EINVAL
	                                                                                       : ENOMEM;
	return true;
}

// Opens a camera node: the caller has checked the path. Locked.
int open_node(State &s, const char *path, unsigned long node, int flags)
{
	int saved_errno = errno;
	PathRecord record{};
	std::snprintf(record.text, sizeof(record.text), "%s", path);
	s.opened_paths.push_back(record);
	const auto &missing = s.faults.missing_nodes;
	if (std::find(missing.begin(), missing.end(), node) != missing.end() || !node_described(node)) {
		log_driver("%s: no such node", path);
		return fail(ENOENT);
	}
	int tfd_flags = ((flags & O_CLOEXEC) ? TFD_CLOEXEC : 0) |
	                ((flags & O_NONBLOCK) ? TFD_NONBLOCK : 0);
	int fd = timerfd_create(CLOCK_MONOTONIC, tfd_flags);
	if (fd < 0)
		return -1;
	Device device;
	device.fd = fd;
	device.node = node;
	if (!s.devices.push_back(device)) {
		real_close(fd);
		return fail(ENFILE);
	}
	++s.open_nodes;
	log_driver("%s opened as fd %d", path, fd);
	errno = saved_errno;
	return fd;
}

// A new memory file of `length` bytes handed out at the device's next offset.
int allocate(Device &d, std::size_t length, bool image)
{
	std::size_t size = round_to_pages(length);
	// One page of gap after each, so that neighbours never touch.
	uint64_t end = uint64_t{d.next_offset} + size + page_size();
	if (end > static_cast<uint64_t>(INT_MAX))
		return fail(ENOMEM);
	int memfd = memfd_create(image ? "mirvo-sim-cam-image" : "mirvo-sim-cam-request",
	                         MFD_CLOEXEC);
	if (memfd < 0)
		return -1;
	if (ftruncate(memfd, static_cast<off_t>(size)) != 0) {
		int error = errno;
		real_close(memfd);
		return fail(error);
	}
	uint32_t offset = d.next_offset;
	if (!d.allocations.push_back({offset, size, memfd, image})) {
		real_close(memfd);
		return fail(ENOMEM);
	}
	d.next_offset = static_cast<uint32_t>(end);
	return static_cast<int>(offset);
}

uint32_t read_word(int memfd, std::size_t at)
{
	uint32_t value = 0;
	if (pread(memfd, &value, sizeof(value), static_cast<off_t>(at)) != sizeof(value))
		return 0;
	return value;
}

int64_t period_us(const State &s, const Device &d)
{
	if (s.forced_period_us >= 0)
		return s.forced_period_us;
	if (const char *text = std::getenv("MIRVO_SIM_CAMERA_PERIOD_US")) {
		char *end = nullptr;
		long long value = std::strtoll(text, &end, 10);
		if (end != text && *end == '\0' && value >= 0)
			return value;
	}
	// A negative period in the block is taken as none.
	return std::max<int64_t>(d.setup_period_us, 0);
}

} // namespace

// Readiness after `us` microseconds (at once for 0), never for a negative value.
int arm(Device &d, int64_t us)
{
	// The descriptor is no timer any more: nothing to arm.
	if (d.error)
		return 0;
	itimerspec when{};
	if (us >= 0) {
		// A zero time would disarm the timer: "at once" is one nanosecond.
		when.it_value.tv_sec = static_cast<time_t>(us / 1000000);
		when.it_value.tv_nsec = static_cast<long>(us % 1000000) * 1000;
		if (us == 0)
			when.it_value.tv_nsec = 1;
	}
	if (timerfd_settime(d.fd, 0, &when, nullptr) != 0)
		return -1;
	return 0;
}

namespace {

// Fills the slot's image with the next frame and arms readiness.
int queue_slot(State &s, Device &d, uint64_t request_offset)
{
	Allocation *page = find_allocation(d, request_offset, false);
	if (!page)
		return fail(EINVAL);
	if (s.faults.queue_fails)
		return fail(EBUSY);
	if (read_word(page->memfd, kRequestState) != driver::kSlotSetUp ||
	    read_word(page->memfd, kRequestQueued) != driver::kSlotQueued)
		return fail(EINVAL);
	Allocation *image = find_allocation(d, read_word(page->memfd, kRequestImageOffset), true);
	std::size_t length = read_word(page->memfd, kRequestImageLength);
	if (!image || length == 0 || length > image->size)
		return fail(EINVAL);

	uint8_t chunk[4096];
	for (std::size_t at = 0; at < length;) {
		std::size_t n = std::min(sizeof(chunk), length - at);
		for (std::size_t i = 0; i < n; ++i)
			chunk[i] = image_pattern(d.sequence, at + i);
		if (pwrite(image->memfd, chunk, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
			return -1;
		at += n;
	}
	++d.sequence;

	if (s.faults.never_ready)
		return arm(d, -1);
	int64_t wait_us = period_us(s, d);
	if (BoardChannel *channel = board_channel(s, d)) {
		start_due_faults(*s.board, *channel, channel->images++);
		// Not ready while the fault lasts: the image comes a period after
		// its end.
		int32_t now = board_now(*s.board);
		int32_t until = channel->not_ready.until_ms;
		if (until > now)
			wait_us += int64_t{until - now} * 1000;
	}
	return arm(d, wait_us);
}

// What a command does on an open node. Locked.
int run_command(State &s, Device &d, unsigned long code, uintptr_t argument)
{
	switch (code) {
	case driver::kCreateStream: {
		const auto *block = reinterpret_cast<const uint8_t *>(argument);
		if (!block)
			return fail(EFAULT);
		s.last_setup.assign(block, block + sizeof(driver::vidstream_setup));
		if (s.faults.create_fails)
			return fail(ENOMEM);
		if (d.stream)
			return fail(EBUSY);
		uint32_t seconds;
		int32_t microseconds;
		std::memcpy(&seconds, block + kSetupPeriodSeconds, sizeof(seconds));
		std::memcpy(&microseconds, block + kSetupPeriodMicroseconds, sizeof(microseconds));
		d.setup_period_us = int64_t{seconds} * 1000000 + microseconds;
		d.stream = true;
		return 0;
	}
	case driver::kNewRequest:
		if (!d.stream || argument != 2)
			return fail(EINVAL);
		if (++s.request_commands == s.faults.request_fails)
			return fail(ENOMEM);
		return allocate(d, page_size(), false);
	case driver::kNewImage:
		if (!d.stream || argument == 0)
			return fail(EINVAL);
		if (++s.image_commands == s.faults.image_fails)
			return fail(ENOMEM);
		return allocate(d, argument, true);
	case driver::kQueueSlot:
		return queue_slot(s, d, argument);
	case driver::kReleaseImage: {
		if (s.faults.release_fails)
			return fail(EINVAL);
		auto &all = d.allocations;
		auto it = std::find_if(all.begin(), all.end(), [&](const Allocation &a) {
			return a.image && a.offset == argument;
		});
		if (it == all.end())
			return fail(EINVAL);
		real_close(it->memfd);
		all.erase(it);
		return 0;
	}
	case driver::kDestroyStream:
		if (s.faults.destroy_fails || !d.stream)
			return fail(EINVAL);
		free_allocations(d);
		d.stream = false;
		return 0;
	default:
		return fail(ENOTTY);
	}
}

// A command on an open node, recorded. Locked.
int command(State &s, Device &d, unsigned long code, uintptr_t argument)
{
	bool by_value = code != driver::kCreateStream && code != driver::kDestroyStream;
	bool recorded =
		s.commands.push_back({code, by_value ? static_cast<unsigned long>(argument) : 0, 0});
	int saved_errno = errno;
	// A queue command ends the readiness of the image done before it, which
	// is the program's now: the node reads ready again only once the slot
	// this command queues is filled, never for an image already handed out,
	// and not at all when the command is refused.
	if (code == driver::kQueueSlot)
		arm(d, -1);
	int error = 0;
	int result = board_fails(s, d, code, &error) ? fail(error) : run_command(s, d, code, argument);
	if (result < 0)
		error = errno;
	if (recorded)
		s.commands.back().result = result;
	if (sim_log_verbose()) {
		char text[160];
		const char *what = describe_command(d, code, argument, text);
		if (result < 0)
			log_driver("fd %d: %s: %s", d.fd, what, std::strerror(error));
		else if (code == driver::kNewRequest || code == driver::kNewImage)
			log_driver("fd %d: %s: at 0x%x", d.fd, what, static_cast<unsigned>(result));
		else
			log_driver("fd %d: %s: done", d.fd, what);
	}
	errno = result < 0 ? error : saved_errno;
	return result;
}

// Maps a request page or an image buffer. Locked.
void *map_allocation(State &s, Device &d, void *address, std::size_t length, int prot,
                     int flags, int64_t offset)
{
	Allocation *a = nullptr;
	for (Allocation &candidate : d.allocations)
		if (offset >= 0 && candidate.offset == static_cast<uint64_t>(offset))
			a = &candidate;
	if (!a || length == 0 || length > a->size) {
		errno = EINVAL;
		return MAP_FAILED;
	}
	unsigned &count = a->image ? s.image_maps : s.request_maps;
	unsigned fails_at = a->image ? s.faults.image_map_fails : s.faults.request_map_fails;
	if (++count == fails_at) {
		errno = ENOMEM;
		return MAP_FAILED;
	}
	if (s.live.size() == kMaxLiveMappings) {
		errno = ENOMEM;
		return MAP_FAILED;
	}
	void *mapped = real().mmap(address, length, prot, flags, a->memfd, 0);
	if (mapped == MAP_FAILED)
		return MAP_FAILED;
	s.mappings.push_back({a->offset, length, a->image, mapped});
	s.live.push_back({mapped, a->offset, a->image});
	++s.live_mappings;
	return mapped;
}

// A call on a descriptor or mapping of the stand-in's, to be handled under
// the lock: not while this thread holds it already, and not before any node
// is open.
bool may_be_ours(const std::atomic<std::size_t> &count)
{
	return !t_locked && count.load(std::memory_order_acquire) > 0;
}

// Runs `handle` on the open node `fd` under the lock; false when `fd` is none.
template <typename Handle>
bool on_node(int fd, Handle handle)
{
	State &s = state();
	if (fd < 0 || !may_be_ours(s.open_nodes))
		return false;
	Locked lock(s);
	Device *d = find_device(s, fd);
	if (!d)
		return false;
	handle(s, *d);
	return true;
}

} // namespace

bool node_open(const char *path, int flags, int *fd)
{
	unsigned long node = 0;
	if (t_locked || !is_camera_node(path, &node))
		return false;
	State &s = state();
	Locked lock(s);
	*fd = open_node(s, path, node, flags);
	return true;
}

bool node_ioctl(int fd, unsigned long code, uintptr_t argument, int *result)
{
	return on_node(fd, [&](State &s, Device &d) { *result = command(s, d, code, argument); });
}

bool node_mmap(void *address, std::size_t length, int prot, int flags, int fd, int64_t offset,
               void **mapped)
{
	return on_node(fd, [&](State &s, Device &d) {
		*mapped = map_allocation(s, d, address, length, prot, flags, offset);
	});
}

bool node_unmap(void *address, std::size_t length, bool *fails)
{
	State &s = state();
	if (!may_be_ours(s.live_mappings))
		return false;
	Locked lock(s);
	auto it = std::find_if(s.live.begin(), s.live.end(),
	                       [&](const LiveMapping &m) { return m.address == address; });
	if (it == s.live.end())
		return false;
	*fails = it->image ? s.faults.image_unmap_fails : s.faults.request_unmap_fails;
	s.unmappings.push_back({it->offset, length, it->image, address});
	s.live.erase(it);
	--s.live_mappings;
	return true;
}

bool node_close(int fd, bool *fails)
{
	return on_node(fd, [&](State &s, Device &d) {
		// Closing the node ends its stream object and frees its buffers;
		// mappings still held stay valid, as memory files keep them.
		free_allocations(d);
		s.devices.erase(&d);
		--s.open_nodes;
		*fails = s.faults.close_fails;
		log_driver("fd %d closed", fd);
	});
}

uint8_t image_pattern(uint32_t sequence, std::size_t i)
{
	return static_cast<uint8_t>(i * 7 + (i >> 8) + sequence * 53 + 1);
}

} // namespace mirvo::sim
