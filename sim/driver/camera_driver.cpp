// SPDX-License-Identifier: MIT
// The definitions below replace the C library's open(), mmap() and friends in
// the process, so they must keep the C library's own declarations: no
// fortified inline wrappers, and mmap() must stay mmap() on 32-bit systems
// (the C library allows 64-bit time only with 64-bit offsets).
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include "sim/driver/camera_driver.h"
#include "peers/driver_abi.h"
#include "sim/interpose/real_functions.h"
#include "sim/interpose/sim_log.h"

#include "sim/driver/camera_board.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mirvo::sim {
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

// Offsets handed out start here, so that an offset of 0 taken for a valid
// one shows up as a failed mapping.
constexpr uint32_t kFirstOffset = 0x10000;

// Storage of a fixed size, so that no interposed call allocates: the
// application may be testing its own allocation failures. A record that does
// not fit is not kept; a node or buffer that does not fit is refused.
template <typename T, std::size_t N>
class FixedList {
public:
	bool push_back(const T &value)
	{
		if (size_ == N)
			return false;
		items_[size_++] = value;
		return true;
	}
	void assign(const T *first, const T *last)
	{
		size_ = 0;
		while (first != last && push_back(*first))
			++first;
	}
	T *erase(T *at)
	{
		std::move(at + 1, end(), at);
		--size_;
		return at;
	}
	void clear() { size_ = 0; }
	std::size_t size() const { return size_; }
	bool empty() const { return size_ == 0; }
	T &back() { return items_[size_ - 1]; }
	T *begin() { return items_; }
	T *end() { return items_ + size_; }
	const T *begin() const { return items_; }
	const T *end() const { return items_ + size_; }

private:
	T items_[N]{};
	std::size_t size_ = 0;
};

constexpr std::size_t kMaxNodes = 16;           // open camera nodes
constexpr std::size_t kMaxAllocations = 16;     // request pages and image buffers of a node
constexpr std::size_t kMaxLiveMappings = 64;    // their mappings
constexpr std::size_t kMaxMissingNodes = 16;
constexpr std::size_t kCommandRecords = 4096;
constexpr std::size_t kMappingRecords = 1024;
constexpr std::size_t kPathRecords = 256;

struct Allocation {
	uint32_t offset;
	std::size_t size;
	int memfd;
	bool image;
};

struct Device {
	int fd;
	unsigned long node;
	bool stream = false;
	FixedList<Allocation, kMaxAllocations> allocations;
	uint32_t next_offset = kFirstOffset;
	uint32_t sequence = 0;
	int64_t setup_period_us = 0;
};

struct LiveMapping {
	void *address;
	uint32_t offset;
	bool image;
};

// CameraFaults as the state keeps it, in storage of its own.
struct ActiveFaults {
	FixedList<unsigned, kMaxMissingNodes> missing_nodes;
	bool create_fails = false;
	unsigned request_fails = 0;
	unsigned image_fails = 0;
	unsigned request_map_fails = 0;
	unsigned image_map_fails = 0;
	bool queue_fails = false;
	bool release_fails = false;
	bool destroy_fails = false;
	bool image_unmap_fails = false;
	bool request_unmap_fails = false;
	bool close_fails = false;
	bool never_ready = false;
};

ActiveFaults active_faults(const CameraFaults &f)
{
	ActiveFaults a;
	a.missing_nodes.assign(f.missing_nodes.data(), f.missing_nodes.data() + f.missing_nodes.size());
	a.create_fails = f.create_fails;
	a.request_fails = f.request_fails;
	a.image_fails = f.image_fails;
	a.request_map_fails = f.request_map_fails;
	a.image_map_fails = f.image_map_fails;
	a.queue_fails = f.queue_fails;
	a.release_fails = f.release_fails;
	a.destroy_fails = f.destroy_fails;
	a.image_unmap_fails = f.image_unmap_fails;
	a.request_unmap_fails = f.request_unmap_fails;
	a.close_fails = f.close_fails;
	a.never_ready = f.never_ready;
	return a;
}

struct PathRecord {
	char text[32];
};

struct State {
	std::mutex mutex;
	// How many nodes are open and how many of their buffers are mapped, read
	// without the lock: the calls of a program that uses no camera node
	// never take it.
	std::atomic<std::size_t> open_nodes{0};
	std::atomic<std::size_t> live_mappings{0};
	ActiveFaults faults;
	int64_t forced_period_us = -1;
	FixedList<PathRecord, kPathRecords> opened_paths;
	FixedList<CameraCommand, kCommandRecords> commands;
	FixedList<uint8_t, sizeof(driver::vidstream_setup)> last_setup;
	FixedList<CameraMapping, kMappingRecords> mappings;
	FixedList<CameraMapping, kMappingRecords> unmappings;
	FixedList<LiveMapping, kMaxLiveMappings> live;
	FixedList<Device, kMaxNodes> devices;
	unsigned request_maps = 0;
	unsigned image_maps = 0;
	unsigned request_commands = 0;
	unsigned image_commands = 0;
	CameraBoard *board = nullptr;  // the simulator's faults, once mapped
	bool board_looked_up = false;
};

// Built before any code runs (constant initialisation) and never destroyed:
// the interposed calls may come from any thread, before static constructors
// and after static destructors.
State g_state;

State &state()
{
	return g_state;
}

// Set while this thread holds the state's lock. A call that comes back into
// an interposer meanwhile (a sanitizer runtime's own mmap() while it reports
// on a call made under the lock) goes straight to the C library.
__thread bool t_locked __attribute__((tls_model("initial-exec")));

class Locked {
public:
	explicit Locked(State &s) : lock_(s.mutex) { t_locked = true; }
	~Locked() { t_locked = false; }
	Locked(const Locked &) = delete;
	Locked &operator=(const Locked &) = delete;

private:
	std::lock_guard<std::mutex> lock_;
};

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

int open_common(const char *path, int flags, bool *handled)
{
	unsigned long node = 0;
	*handled = !t_locked && is_camera_node(path, &node);
	if (!*handled)
		return -1;
	State &s = state();
	Locked lock(s);
	return open_node(s, path, node, flags);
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

// Readiness after `us` microseconds (at once for 0), never for a negative value.
int arm(Device &d, int64_t us)
{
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

} // namespace

void camera_reset()
{
	State &s = state();
	Locked lock(s);
	s.faults = ActiveFaults{};
	s.forced_period_us = -1;
	s.opened_paths.clear();
	s.commands.clear();
	s.last_setup.clear();
	s.mappings.clear();
	s.unmappings.clear();
	s.request_maps = 0;
	s.image_maps = 0;
	s.request_commands = 0;
	s.image_commands = 0;
}

void camera_set_faults(const CameraFaults &faults)
{
	State &s = state();
	Locked lock(s);
	s.faults = active_faults(faults);
}

void camera_set_frame_period_us(int64_t period)
{
	State &s = state();
	Locked lock(s);
	s.forced_period_us = period;
}

void camera_signal_ready()
{
	State &s = state();
	Locked lock(s);
	for (Device &d : s.devices)
		arm(d, 0);
}

void camera_write_requests(std::size_t at, uint32_t value)
{
	State &s = state();
	Locked lock(s);
	for (Device &d : s.devices)
		for (const Allocation &a : d.allocations)
			if (!a.image && at + sizeof(value) <= a.size)
				pwrite(a.memfd, &value, sizeof(value), static_cast<off_t>(at));
}

std::vector<std::string> camera_opened_paths()
{
	State &s = state();
	Locked lock(s);
	std::vector<std::string> paths;
	for (const PathRecord &record : s.opened_paths)
		paths.emplace_back(record.text);
	return paths;
}

std::vector<CameraCommand> camera_commands()
{
	State &s = state();
	Locked lock(s);
	return {s.commands.begin(), s.commands.end()};
}

std::vector<uint8_t> camera_last_setup()
{
	State &s = state();
	Locked lock(s);
	return {s.last_setup.begin(), s.last_setup.end()};
}

std::vector<CameraMapping> camera_mappings()
{
	State &s = state();
	Locked lock(s);
	return {s.mappings.begin(), s.mappings.end()};
}

std::vector<CameraMapping> camera_unmappings()
{
	State &s = state();
	Locked lock(s);
	return {s.unmappings.begin(), s.unmappings.end()};
}

std::size_t camera_live_mappings()
{
	State &s = state();
	Locked lock(s);
	return s.live.size();
}

std::size_t camera_open_nodes()
{
	State &s = state();
	Locked lock(s);
	return s.devices.size();
}

uint8_t image_pattern(uint32_t sequence, std::size_t i)
{
	return static_cast<uint8_t>(i * 7 + (i >> 8) + sequence * 53 + 1);
}

} // namespace mirvo::sim

// ---------------------------------------------------------------------------
// The interposed calls. None of them throws or allocates, and one that
// concerns no camera node takes no lock.

using namespace mirvo::sim;

#define MIRVO_SIM_EXPORT extern "C" __attribute__((visibility("default")))

// Declared by the C library only in fortified builds.
extern "C" int __open_2(const char *path, int flags);
extern "C" int __open64_2(const char *path, int flags);
extern "C" int __openat_2(int dirfd, const char *path, int flags);
extern "C" int __openat64_2(int dirfd, const char *path, int flags);

namespace {

mode_t mode_argument(int flags, va_list args)
{
	if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
		return static_cast<mode_t>(va_arg(args, int));
	return 0;
}

// A call on a descriptor or mapping of the stand-in's, to be handled under
// the lock: not while this thread holds it already, and not before any node
// is open.
bool may_be_ours(const std::atomic<std::size_t> &count)
{
	return !t_locked && count.load(std::memory_order_acquire) > 0;
}

template <typename Fn, typename... Args>
int pass_on(Fn fn, Args... args)
{
	return fn ? fn(args...) : fail_no_function();
}

} // namespace

MIRVO_SIM_EXPORT int open(const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().open, path, flags, mode);
}

MIRVO_SIM_EXPORT int open64(const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().open64, path, flags, mode);
}

// Only absolute paths can name a camera node, whatever the folder.
MIRVO_SIM_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().openat, dirfd, path, flags, mode);
}

MIRVO_SIM_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().openat64, dirfd, path, flags, mode);
}

MIRVO_SIM_EXPORT int __open_2(const char *path, int flags)
{
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().open_2, path, flags);
}

MIRVO_SIM_EXPORT int __open64_2(const char *path, int flags)
{
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().open64_2, path, flags);
}

MIRVO_SIM_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().openat_2, dirfd, path, flags);
}

MIRVO_SIM_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
	bool handled = false;
	int fd = open_common(path, flags, &handled);
	return handled ? fd : pass_on(real().openat64_2, dirfd, path, flags);
}

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

int ioctl_or_next(IoctlFn next, int fd, unsigned long code, uintptr_t argument)
{
	State &s = state();
	if (fd >= 0 && may_be_ours(s.open_nodes)) {
		Locked lock(s);
		if (Device *d = find_device(s, fd))
			return command(s, *d, code, argument);
	}
	return pass_on(next, fd, code, reinterpret_cast<void *>(argument));
}

template <typename Offset, typename Fn>
void *mmap_or_next(Fn next, void *address, std::size_t length, int prot, int flags, int fd,
                   Offset offset)
{
	State &s = state();
	if (fd >= 0 && may_be_ours(s.open_nodes)) {
		Locked lock(s);
		if (Device *d = find_device(s, fd))
			return map_allocation(s, *d, address, length, prot, flags, offset);
	}
	if (!next) {
		errno = ENOSYS;
		return MAP_FAILED;
	}
	return next(address, length, prot, flags, fd, offset);
}

} // namespace

// The destroy command passes no argument, so none is read for it.
#define MIRVO_SIM_IOCTL_ARGUMENT(code, argument)                              \
	uintptr_t argument = 0;                                                \
	if ((code) != mirvo::driver::kDestroyStream) {                         \
		va_list args;                                                  \
		va_start(args, code);                                          \
		argument = reinterpret_cast<uintptr_t>(va_arg(args, void *));  \
		va_end(args);                                                  \
	}

MIRVO_SIM_EXPORT int ioctl(int fd, unsigned long code, ...) noexcept
{
	MIRVO_SIM_IOCTL_ARGUMENT(code, argument)
	return ioctl_or_next(real().ioctl, fd, code, argument);
}

// What ioctl() is on 32-bit systems for programs built with 64-bit time.
extern "C" int __ioctl_time64(int fd, unsigned long code, ...) noexcept;

MIRVO_SIM_EXPORT int __ioctl_time64(int fd, unsigned long code, ...) noexcept
{
	MIRVO_SIM_IOCTL_ARGUMENT(code, argument)
	return ioctl_or_next(real().ioctl_time64, fd, code, argument);
}

MIRVO_SIM_EXPORT void *mmap(void *address, std::size_t length, int prot, int flags, int fd,
                            off_t offset) noexcept
{
	return mmap_or_next(real().mmap, address, length, prot, flags, fd, offset);
}

MIRVO_SIM_EXPORT void *mmap64(void *address, std::size_t length, int prot, int flags, int fd,
                              off64_t offset) noexcept
{
	return mmap_or_next(real().mmap64, address, length, prot, flags, fd, offset);
}

MIRVO_SIM_EXPORT int munmap(void *address, std::size_t length) noexcept
{
	bool report_failure = false;
	State &s = state();
	if (may_be_ours(s.live_mappings)) {
		Locked lock(s);
		auto it = std::find_if(s.live.begin(), s.live.end(),
		                       [&](const LiveMapping &m) { return m.address == address; });
		if (it != s.live.end()) {
			report_failure = it->image ? s.faults.image_unmap_fails
			                           : s.faults.request_unmap_fails;
			s.unmappings.push_back({it->offset, length, it->image, address});
			s.live.erase(it);
			--s.live_mappings;
		}
	}
	int result = pass_on(real().munmap, address, length);
	// A failure on purpose still unmaps, so that the test process keeps no
	// stray mapping.
	if (result == 0 && report_failure)
		return fail(EINVAL);
	return result;
}

MIRVO_SIM_EXPORT int close(int fd)
{
	bool report_failure = false;
	State &s = state();
	if (fd >= 0 && may_be_ours(s.open_nodes)) {
		Locked lock(s);
		auto it = std::find_if(s.devices.begin(), s.devices.end(),
		                       [&](const Device &d) { return d.fd == fd; });
		if (it != s.devices.end()) {
			// Closing the node ends its stream object and frees its buffers;
			// mappings still held stay valid, as memory files keep them.
			free_allocations(*it);
			s.devices.erase(it);
			--s.open_nodes;
			report_failure = s.faults.close_fails;
			log_driver("fd %d closed", fd);
		}
	}
	int result = real_close(fd);
	if (result == 0 && report_failure)
		return fail(EIO);
	return result;
}
