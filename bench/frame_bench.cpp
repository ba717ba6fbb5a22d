// SPDX-License-Identifier: MIT
// mirvo-bench: frames per second of the library against a raw client of the
// same protocol and against hand-written clients that produce the library's
// aligned row layout in different ways, on the same daemon stand-in over a
// real socket, with system calls, page faults and peak memory per case;
// native images against a raw client of the camera driver stand-in, which
// lives in this program; and the per-frame cost of a fresh aligned buffer.
// `mirvo-bench --help` lists the options.
//
// Processes: the stand-in runs in a process of its own, serving every case
// on its own socket with its frame message built beforehand and sent in one
// call. Each measurement (one case, one client, one round) runs in a fresh
// child process, so that its peak resident memory is its own.
#include "bench/call_counter.h"
#include "sim/driver/camera_driver.h"
#include "peers/driver_abi.h"
#include "sim/interpose/daemon_redirect.h"
#include "sim/daemon/fake_daemon.h"
#include "sim/frames/frame_source.h"
#include "mirvo.h"
#include "bench/row_layouts.h"
#include "src/stream/row_placement.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace mirvo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Pulls frames one at a time; set up inside the measuring process.
class Client {
public:
	virtual ~Client() = default;
	// One frame received and released. False on failure.
	virtual bool next_frame() = 0;
	// The system calls counted from now on.
	virtual void reset_calls() { reset_system_calls(); }
	virtual unsigned long calls() { return system_calls(); }
};

using ClientFactory = std::function<std::unique_ptr<Client>()>;

struct NamedClient {
	std::string name;
	ClientFactory make;
	bool comparable = true;  // lays the rows out exactly as the library does
};

struct Case {
	std::string name;
	std::size_t frame_bytes;       // payload bytes per frame
	std::size_t buffer_bytes;      // the library's frame memory (aligned rows)
	unsigned minimum_calls;        // system calls per frame the library needs
	ClientFactory baseline;
	ClientFactory library;
	std::vector<NamedClient> layouts;  // for row-placed frames only
	int own_layout = -1;               // the layout client placing rows as the library does
	bool arrival_calls = false;        // the payload's receives depend on how it arrives
};

// A case served by the daemon stand-in.
struct StreamCase {
	std::string name;
	const char *media_type;
	std::string props;
	sim::Frame frame;
};

sim::Frame plain_frame(uint32_t bytes)
{
	sim::Frame frame;
	frame.payload = sim::y800_image(bytes, 1, 0);
	frame.size = bytes;
	frame.width = 640;
	frame.height = 480;
	return frame;
}

sim::Frame y800_frame(uint32_t width, uint32_t height)
{
	return sim::FrameSource({sim::Codec::Y800, width, height, 30, 0}).frame(0);
}

StreamCase y800_case(uint32_t width, uint32_t height)
{
	const std::string size = std::to_string(width) + "x" + std::to_string(height);
	return {"Y800 " + size, IMAGE_UNCOMPRESSED, "sdk_format=Y800&resolution=" + size,
	        y800_frame(width, height)};
}

std::vector<StreamCase> stream_cases()
{
	return {
		{"plain 100 KB", IMAGE_JPEG, "resolution=640x480", plain_frame(100 * 1024)},
		{"plain 2 MB", IMAGE_JPEG, "resolution=1920x1080", plain_frame(2 * 1024 * 1024)},
		y800_case(1920, 1080),
		y800_case(1080, 1920),
		y800_case(360, 640),
	};
}

// The geometries the layout rule is drawn from: each stride of the list
// (rows that are a multiple of 16 long arrive whole, so the row is 8 bytes
// shorter there) at each frame size.
std::vector<StreamCase> grid_cases()
{
	std::vector<StreamCase> cases;
	for (uint32_t length : {64u, 180u, 360u, 720u, 1080u, 1920u, 4096u}) {
		const uint32_t row = length % 16 ? length : length - 8;
		for (uint32_t kb : {64u, 256u, 1024u, 2048u, 8192u}) {
			const uint32_t height = std::max(1u, kb * 1024 / row);
			sim::Frame frame;
			frame.payload.assign(std::size_t(row) * height, 'y');
			frame.size = uint32_t(frame.payload.size());
			frame.width = row;
			frame.height = height;
			cases.push_back({std::to_string(row) + " x " + std::to_string(height),
			                 IMAGE_UNCOMPRESSED, "sdk_format=Y800", frame});
		}
	}
	return cases;
}

// The layouts the hand-written clients use.
std::vector<LayoutPlan> layout_plans()
{
	return {
		{Layout::Scatter},
		{Layout::Spread},
		{Layout::Overwrite},
		{Layout::Chunk, 8192},
		{Layout::Chunk, 16384},
		{Layout::Chunk, 32768},
		{Layout::Chunk, 65536},
		{Layout::Chunk, 131072},
		{Layout::Bounce, 16384},
		{Layout::Chunk, 262144},
		{Layout::Chunk, 524288},
		{Layout::Drain, 32768},
		{Layout::Drain, 65536},
		{Layout::Drain, 131072},
		{Layout::Drain, 262144},
		{Layout::Drain, 524288},
		{Layout::Drain, 0},
	};
}

// Aligned geometry of a Y800 frame as the library computes it.
struct RowGeometry {
	uint32_t row_bytes;
	uint32_t stride;
	uint32_t height;
	// False when the rows already lie at the stride and arrive whole.
	bool placed;
};

RowGeometry row_geometry(const sim::Frame &frame)
{
	const uint32_t row = frame.size / frame.height;
	const uint32_t stride = (row + 15) & ~15u;
	return {row, stride, frame.height, row != stride};
}

// The library's row placement (row_placement.h), for its system calls per
// frame and its own layout client.
using stream::kRowsPerReceive;

uint32_t block_bytes()
{
	return stream::block_bytes_for_this_processor();
}

// The shortest rows the library scatters on this processor.
uint32_t scatter_row_bytes()
{
	return block_bytes() > stream::kSmallBlockBytes ? stream::kScatterRowBytesLargeBlocks
	                                                : stream::kScatterRowBytes;
}

// The hand-written layout the library's placement of rows like these matches.
LayoutPlan library_layout(const RowGeometry &g)
{
	if (stream::scatters(g.row_bytes, block_bytes()))
		return {Layout::Scatter};
	// A payload of one block arrives whole; longer ones as they come.
	if (uint64_t(g.row_bytes) * g.height <= block_bytes())
		return {Layout::Chunk, block_bytes()};
	return {Layout::Drain, block_bytes()};
}

// System calls per frame the library needs: the PULL, the header, and the
// payload's receives: one per batch of scattered rows, or one per block
// when the payload has arrived.
unsigned library_calls(const RowGeometry &g)
{
	if (!g.placed)
		return 3;
	const uint32_t per_call = stream::scatters(g.row_bytes, block_bytes())
	                              ? kRowsPerReceive
	                              : stream::rows_per_block(g.row_bytes, g.stride, block_bytes());
	return 2 + (g.height + per_call - 1) / per_call;
}

// A session opened by hand on the case's socket, and one request with its
// header.
class ProtocolClient : public Client {
public:
	explicit ProtocolClient(const std::string &path)
	{
		fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address{};
		address.sun_family = AF_UNIX;
		std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
		char reply[16];
		const char open[] = "OPEN video bench\n";
		ok_ = fd_ >= 0 &&
		      ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
		      ::send(fd_, open, sizeof(open) - 1, MSG_NOSIGNAL) == sizeof(open) - 1 &&
		      ::recv(fd_, reply, sizeof(reply), MSG_WAITALL) == sizeof(reply);
	}
	~ProtocolClient() override
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	bool ok() const { return ok_; }

protected:
	struct Header {
		uint32_t size, reserved;
		uint64_t timestamp;
		uint32_t width, height;
	};
	static_assert(sizeof(Header) == 24);

	bool request(Header *header)
	{
		return ::send(fd_, "PULL\n", 5, MSG_NOSIGNAL) == 5 &&
		       ::recv(fd_, header, sizeof(*header), MSG_WAITALL) == sizeof(*header);
	}

	int fd_ = -1;

private:
	bool ok_ = false;
};

// The physical limit of the protocol: PULL, then header and payload with
// plain recv calls into one buffer that is reused for every frame.
class RawClient : public ProtocolClient {
public:
	RawClient(const std::string &path, std::size_t max_payload)
	    : ProtocolClient(path), buffer_(max_payload)
	{
	}

	bool next_frame() override
	{
		Header header;
		return request(&header) && header.size <= buffer_.size() &&
		       ::recv(fd_, buffer_.data(), header.size, MSG_WAITALL) ==
		           static_cast<ssize_t>(header.size);
	}

private:
	std::vector<unsigned char> buffer_;
};

// The library's layout by hand: a fresh 16-byte-aligned buffer per frame, as
// each frame record owns its payload, with the rows placed as `plan` says.
class LayoutClient : public ProtocolClient {
public:
	LayoutClient(const std::string &path, LayoutPlan plan, std::size_t row_bytes)
	    : ProtocolClient(path), plan_(plan),
	      scratch_(scratch_bytes(plan, uint32_t(row_bytes))), row_bytes_(row_bytes)
	{
	}

	bool next_frame() override
	{
		Header header;
		if (!request(&header) || header.height == 0)
			return false;
		const uint32_t row_bytes = header.size / header.height;
		const uint32_t stride = (row_bytes + 15) & ~15u;
		void *data = nullptr;
		if (row_bytes == 0 || row_bytes != row_bytes_ ||
		    ::posix_memalign(&data, 16, std::size_t(stride) * header.height) != 0)
			return false;
		bool placed = place_rows(plan_, fd_, static_cast<unsigned char *>(data), row_bytes,
		                         stride, header.height, scratch_.data());
		std::free(data);
		return placed;
	}

private:
	LayoutPlan plan_;
	std::vector<unsigned char> scratch_;
	std::size_t row_bytes_;
};

// mirvo_get_frame() + mirvo_frame_free() on a stream opened on the case's socket.
class LibraryClient : public Client {
public:
	LibraryClient(const std::string &path, const char *media_type, const std::string &props)
	{
		sim::redirect_daemon_socket(path.c_str());
		stream_ = mirvo_open_stream(media_type, props.c_str());
	}
	~LibraryClient() override { mirvo_close_stream(stream_); }
	bool ok() const { return stream_ != nullptr; }
	mirvo_stream *stream() const { return stream_; }

	bool next_frame() override
	{
		mirvo_frame *frame = mirvo_get_frame(stream_);
		mirvo_frame_free(frame);
		return frame != nullptr;
	}

private:
	mirvo_stream *stream_ = nullptr;
};

// The library's bounded calls on the same stand-in: each frame with one
// mirvo_get_frame_timeout() call, or as an event loop takes it (the request
// with a time-out of 0, a wait for readability, then the frame with a
// time-out).
class TimedLibraryClient : public LibraryClient {
public:
	TimedLibraryClient(const std::string &path, const char *media_type, const std::string &props,
	                   bool event_loop)
	    : LibraryClient(path, media_type, props), event_loop_(event_loop)
	{
	}

	bool next_frame() override
	{
		mirvo_frame *frame = nullptr;
		if (event_loop_) {
			frame = mirvo_get_frame_timeout(stream(), 0);
			if (!frame) {
				pollfd readable{mirvo_get_stream_fd(stream()), POLLIN, 0};
				if (::poll(&readable, 1, 1000) != 1)
					return false;
				frame = mirvo_get_frame_timeout(stream(), 1000);
			}
		} else {
			frame = mirvo_get_frame_timeout(stream(), 1000);
		}
		mirvo_frame_free(frame);
		return frame != nullptr;
	}

private:
	bool event_loop_;
};

// ---------------------------------------------------------------------------
// Native images, on the camera driver stand-in linked into this program. It
// is told to make a queued slot ready at once, so that the driver's pace
// does not hide the cost of the clients; the slot is still filled with the
// whole image inside the queue command, in this process, which both clients
// pay alike.

struct NativeCase {
	const char *name;
	uint32_t channel;
	uint32_t width;
	uint32_t height;
};

std::vector<NativeCase> native_cases()
{
	return {
		{"native 640x480", 1, 640, 480},
		// Small enough that filling it costs the stand-in next to nothing.
		{"native 16x16", 1, 16, 16},
	};
}

// Bytes of one image buffer: width and height rounded up to 16, 2 bytes a pixel.
std::size_t native_buffer_bytes(uint32_t width, uint32_t height)
{
	return std::size_t{(width + 15) / 16 * 16} * ((height + 15) / 16 * 16) * 2;
}

// Both clients: the waits are counted here, the commands taken from the
// stand-in's records. The stand-in keeps a record of every command, so they
// are taken and cleared every few hundred images, lest the records grow with
// the frame rate and show as memory of the client.
class NativeCalls : public Client {
public:
	bool next_frame() final
	{
		if (++images_ % kImagesPerFlush == 0)
			flush_records();
		return next_image();
	}
	void reset_calls() override
	{
		reset_system_calls();
		flush_records();
		commands_ = 0;
	}
	unsigned long calls() override
	{
		flush_records();
		return system_calls() + commands_;
	}

protected:
	virtual bool next_image() = 0;

private:
	static constexpr unsigned long kImagesPerFlush = 256;

	// Clearing the records also clears the forced period, so it is set again.
	void flush_records()
	{
		commands_ += sim::camera_commands().size();
		sim::camera_reset();
		sim::camera_set_frame_period_us(0);
	}

	unsigned long images_ = 0;
	unsigned long commands_ = 0;
};

// The protocol's minimum per image: wait for the current slot, then queue
// the other one. Set up by hand with the driver's commands and records.
class RawNativeClient : public NativeCalls {
public:
	RawNativeClient(uint32_t channel, uint32_t width, uint32_t height)
	    : length_(native_buffer_bytes(width, height))
	{
		sim::camera_set_frame_period_us(0);
		const std::string path = "/dev/cam" + std::to_string(channel - 1);
		fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
		if (fd_ < 0)
			return;
		// The setup block: kind 2, enabled, the size; no period.
		unsigned char setup[sizeof(driver::vidstream_setup)] = {};
		put(setup, 0, 2);
		setup[4] = 1;
		put(setup, 16, width);
		put(setup, 20, height);
		if (::ioctl(fd_, driver::kCreateStream, setup) != 0)
			return;
		created_ = true;
		for (Slot &slot : slots_) {
			slot.request_offset = ::ioctl(fd_, driver::kNewRequest, 2UL);
			slot.request = map(4, slot.request_offset);
			if (!slot.request)
				return;
			slot.image_offset =
			    ::ioctl(fd_, driver::kNewImage, static_cast<unsigned long>(length_));
			slot.image = map(length_, slot.image_offset);
			if (!slot.image)
				return;
			put(slot.request, kRequestImageOffset,
			    static_cast<uint32_t>(slot.image_offset));
			put(slot.request, kRequestImageLength, static_cast<uint32_t>(length_));
			put(slot.request, kRequestState, kSlotSetUp);
		}
		ok_ = queue(0);
	}
	~RawNativeClient() override
	{
		for (Slot &slot : slots_) {
			if (slot.image)
				::munmap(slot.image, length_);
			if (slot.image_offset > 0)
				::ioctl(fd_, driver::kReleaseImage,
				        static_cast<unsigned long>(slot.image_offset));
			if (slot.request)
				::munmap(slot.request, 4);
		}
		if (created_)
			::ioctl(fd_, driver::kDestroyStream);
		if (fd_ >= 0)
			::close(fd_);
	}
	bool ok() const { return ok_; }

	bool next_image() override
	{
		pollfd ready{fd_, POLLIN, 0};
		if (::poll(&ready, 1, 1000) != 1)
			return false;
		current_ ^= 1;
		return queue(current_);
	}

private:
	static constexpr std::size_t kRequestState = 0;
	static constexpr std::size_t kRequestImageOffset = 564;
	static constexpr std::size_t kRequestImageLength = 568;
	static constexpr std::size_t kRequestQueued = 600;
	static constexpr uint32_t kSlotSetUp = 2;
	static constexpr uint32_t kSlotQueued = 2;

	struct Slot {
		int request_offset = -1;
		int image_offset = -1;
		void *request = nullptr;
		void *image = nullptr;
	};

	static void put(void *record, std::size_t at, uint32_t value)
	{
		std::memcpy(static_cast<unsigned char *>(record) + at, &value, sizeof(value));
	}

	void *map(std::size_t length, int offset)
	{
		if (offset < 0)
			return nullptr;
		void *mapped =
		    ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, offset);
		return mapped == MAP_FAILED ? nullptr : mapped;
	}

	bool queue(int slot)
	{
		put(slots_[slot].request, kRequestQueued, kSlotQueued);
		return ::ioctl(fd_, driver::kQueueSlot,
		               static_cast<unsigned long>(slots_[slot].request_offset)) == 0;
	}

	std::size_t length_;
	int fd_ = -1;
	bool created_ = false;
	bool ok_ = false;
	Slot slots_[2];
	int current_ = 0;
};

// mirvo_get_image_native() on a started session.
class NativeLibraryClient : public NativeCalls {
public:
	NativeLibraryClient(uint32_t channel, uint32_t width, uint32_t height)
	{
		sim::camera_set_frame_period_us(0);
		native_ = mirvo_open_native_channel(channel, width, height);
		if (native_ && mirvo_start_native(native_) != 0) {
			mirvo_close_native(native_);
			native_ = nullptr;
		}
		// Asking for the framerate starts GLib's worker thread, which shares
		// this processor: let it start up now, or its first allocations land
		// in the measurement.
		::usleep(20000);
	}
	~NativeLibraryClient() override { mirvo_close_native(native_); }
	bool ok() const { return native_ != nullptr; }

	bool next_image() override { return mirvo_get_image_native(native_) != nullptr; }

private:
	mirvo_native *native_ = nullptr;
};

template <typename C, typename... Args>
ClientFactory factory(Args... args)
{
	return [=]() -> std::unique_ptr<Client> {
		auto client = std::make_unique<C>(args...);
		if (!client->ok())
			return nullptr;
		return client;
	};
}

// ---------------------------------------------------------------------------
// Placement: the stand-in and the measuring process each keep to a processor
// of their own, so that the figures do not depend on where the scheduler
// happens to put them (which varies them by a factor of two on a shared
// machine).

std::vector<int> allowed_cpus()
{
	std::vector<int> cpus;
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof(set), &set) == 0)
		for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
			if (CPU_ISSET(cpu, &set))
				cpus.push_back(cpu);
	return cpus;
}

void pin_to(int cpu)
{
	if (cpu < 0)
		return;
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	sched_setaffinity(0, sizeof(set), &set);
}

int g_daemon_cpu = -1;
int g_client_cpu = -1;

// ---------------------------------------------------------------------------
// The stand-in's process.

class DaemonProcess {
public:
	bool start(const std::string &dir, const std::vector<StreamCase> &cases)
	{
		int ready[2], life[2];
		if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(life, O_CLOEXEC) != 0)
			return false;
		pid_ = ::fork();
		if (pid_ < 0)
			return false;
		if (pid_ == 0) {
			pin_to(g_daemon_cpu);
			::close(ready[0]);
			::close(life[1]);
			std::vector<std::unique_ptr<sim::FakeDaemon>> daemons;
			for (std::size_t i = 0; i < cases.size(); ++i) {
				auto daemon = std::make_unique<sim::FakeDaemon>(socket_path(dir, i));
				sim::SessionScript script;
				script.pull = sim::prebuilt({cases[i].frame.message()});
				daemon->set_script(script);
				if (!daemon->start())
					::_exit(1);
				daemons.push_back(std::move(daemon));
			}
			char byte = 1;
			(void)!::write(ready[1], &byte, 1);
			// Serve until the benchmark closes its end or exits.
			while (::read(life[0], &byte, 1) > 0) {
			}
			daemons.clear();
			::_exit(0);
		}
		::close(ready[1]);
		::close(life[0]);
		life_ = life[1];
		char byte = 0;
		bool up = ::read(ready[0], &byte, 1) == 1;
		::close(ready[0]);
		return up;
	}

	~DaemonProcess()
	{
		if (life_ >= 0)
			::close(life_);
		if (pid_ > 0)
			::waitpid(pid_, nullptr, 0);
	}

	static std::string socket_path(const std::string &dir, std::size_t index)
	{
		return dir + "/case" + std::to_string(index) + ".sock";
	}

private:
	pid_t pid_ = -1;
	int life_ = -1;
};

// ---------------------------------------------------------------------------
// Measurements.

struct Result {
	bool ok = false;
	double fps = 0;
	double calls_per_frame = 0;
	double faults_per_frame = 0;
	long start_kb = 0;  // resident once the client is set up, before any frame
	long peak_kb = 0;   // peak resident from then on
};

// A field of /proc/self/status in kB, or -1.
long status_kb(const char *field)
{
	FILE *status = std::fopen("/proc/self/status", "r");
	if (!status)
		return -1;
	char line[256];
	long kb = -1;
	const std::size_t length = std::strlen(field);
	while (std::fgets(line, sizeof(line), status)) {
		if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
			kb = std::strtol(line + length + 1, nullptr, 10);
			break;
		}
	}
	std::fclose(status);
	return kb;
}

// Makes the peak resident size start again from the present one.
bool reset_peak_resident()
{
	int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool done = ::write(fd, "5", 1) == 1;
	::close(fd);
	return done;
}

Result measure_here(const ClientFactory &make, double seconds)
{
	Result result;
	std::unique_ptr<Client> client = make();
	if (!client)
		return result;
	// The harness's own calls once before the peak is reset, so that their
	// first use (binding clock_gettime, say, which reads the symbol tables of
	// every library) is not counted as memory of the client.
	client->reset_calls();
	(void)client->calls();
	(void)Clock::now();
	rusage unused{};
	getrusage(RUSAGE_SELF, &unused);
	if (!reset_peak_resident())
		return result;
	result.start_kb = status_kb("VmRSS");
	for (int i = 0; i < 20; ++i)
		if (!client->next_frame())
			return result;

	rusage before{}, after{};
	getrusage(RUSAGE_SELF, &before);
	client->reset_calls();
	unsigned long frames = 0;
	const auto start = Clock::now();
	const auto end = start + std::chrono::duration<double>(seconds);
	Clock::time_point now;
	do {
		if (!client->next_frame())
			return result;
		++frames;
		now = Clock::now();
	} while (now < end);
	getrusage(RUSAGE_SELF, &after);
	result.peak_kb = status_kb("VmHWM");
	const unsigned long calls = client->calls();

	result.ok = true;
	result.fps = frames / std::chrono::duration<double>(now - start).count();
	result.calls_per_frame = double(calls) / frames;
	result.faults_per_frame = double(after.ru_minflt - before.ru_minflt) / frames;
	return result;
}

// Runs `body` in a child process pinned to the client's processor and hands
// back its result, a plain record sent up a pipe; an empty one when the
// child could not run or died.
template <typename R, typename Body>
R in_child(Body &&body)
{
	static_assert(std::is_trivially_copyable_v<R>);
	int pipe_fds[2];
	if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
		return {};
	std::fflush(nullptr);
	pid_t pid = ::fork();
	if (pid == 0) {
		pin_to(g_client_cpu);
		::close(pipe_fds[0]);
		R result = body();
		(void)!::write(pipe_fds[1], &result, sizeof(result));
		::_exit(0);
	}
	::close(pipe_fds[1]);
	R result;
	if (pid < 0 || ::read(pipe_fds[0], &result, sizeof(result)) != sizeof(result))
		result = {};
	::close(pipe_fds[0]);
	if (pid > 0)
		::waitpid(pid, nullptr, 0);
	return result;
}

// Runs one measurement in a child process and hands back its result.
Result measure(const ClientFactory &make, double seconds)
{
	return in_child<Result>([&] { return measure_here(make, seconds); });
}

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	std::size_t n = values.size();
	return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The rounds of one client on one case.
struct Rounds {
	std::vector<Result> results;
	bool ok() const
	{
		return !results.empty() &&
		       std::all_of(results.begin(), results.end(), [](const Result &r) { return r.ok; });
	}
	double fps() const
	{
		std::vector<double> v;
		for (const Result &r : results)
			v.push_back(r.fps);
		return median(v);
	}
	// The largest growth of any round beyond its start.
	long growth_kb() const
	{
		long growth = 0;
		for (const Result &r : results)
			growth = std::max(growth, r.peak_kb - r.start_kb);
		return growth;
	}
	long peak_kb() const
	{
		long peak = 0;
		for (const Result &r : results)
			peak = std::max(peak, r.peak_kb);
		return peak;
	}
	double calls_per_frame() const { return results.back().calls_per_frame; }
	double faults_per_frame() const { return results.back().faults_per_frame; }
};


// Every case measured: one per stream case, each served on its own socket of
// the stand-in in `dir`, with the hand-written layout clients for row-placed
// frames; then, if asked, the native cases on the camera stand-in.
std::vector<Case> all_cases(const std::string &dir, const std::vector<StreamCase> &streams,
                            bool with_native)
{
	std::vector<Case> cases;
	for (std::size_t i = 0; i < streams.size(); ++i) {
		const StreamCase &s = streams[i];
		const std::string path = DaemonProcess::socket_path(dir, i);
		const std::size_t payload = s.frame.payload.size();
		Case c{s.name,
		       payload,
		       payload,
		       3,
		       factory<RawClient>(path, payload),
		       factory<LibraryClient>(path, s.media_type, s.props),
		       {}};
		if (std::strcmp(s.media_type, IMAGE_UNCOMPRESSED) == 0 && s.frame.height > 0) {
			const RowGeometry g = row_geometry(s.frame);
			c.buffer_bytes = std::size_t(g.stride) * g.height;
			c.minimum_calls = library_calls(g);
			if (g.placed) {
				std::vector<LayoutPlan> plans = layout_plans();
				// The library's own plan, where this processor's block is
				// not among the standard ones.
				if (std::find(plans.begin(), plans.end(), library_layout(g)) == plans.end())
					plans.push_back(library_layout(g));
				for (const LayoutPlan &plan : plans) {
					if (plan == library_layout(g)) {
						c.own_layout = int(c.layouts.size());
						c.arrival_calls = plan.layout == Layout::Drain;
					}
					c.layouts.push_back({plan.name(),
					                     factory<LayoutClient>(path, plan, std::size_t(g.row_bytes)),
					                     plan.keeps_tails()});
				}
			}
		}
		cases.push_back(std::move(c));
	}
	if (with_native) {
		for (const NativeCase &n : native_cases()) {
			const std::size_t bytes = native_buffer_bytes(n.width, n.height);
			cases.push_back({n.name, bytes, bytes, 2,
			                 factory<RawNativeClient>(n.channel, n.width, n.height),
			                 factory<NativeLibraryClient>(n.channel, n.width, n.height),
			                 {}});
		}
	}
	return cases;
}

// The rounds of every client on one case. In each round the raw client runs
// first, then the library, then each layout client, so that a machine that
// slows down or speeds up meanwhile affects them alike; every ratio is the
// median over the rounds of one client's round against another's.
struct CaseRun {
	Rounds raw, lib;
	std::vector<Rounds> layouts;

	bool ok() const
	{
		return raw.ok() && lib.ok() &&
		       std::all_of(layouts.begin(), layouts.end(), [](const Rounds &r) { return r.ok(); });
	}
	static double ratio(const Rounds &a, const Rounds &b)
	{
		std::vector<double> ratios;
		for (std::size_t r = 0; r < a.results.size() && r < b.results.size(); ++r)
			ratios.push_back(a.results[r].fps / b.results[r].fps);
		return median(ratios);
	}
	// The layout client closest to the raw client of those that lay the rows
	// out as the library does; -1 when there is none.
	int best_layout(const Case &c) const
	{
		int best = -1;
		for (std::size_t i = 0; i < layouts.size(); ++i)
			if (c.layouts[i].comparable &&
			    (best < 0 || ratio(layouts[i], raw) > ratio(layouts[best], raw)))
				best = int(i);
		return best;
	}
};

CaseRun run_case(const Case &c, double seconds, int rounds)
{
	CaseRun run;
	run.layouts.resize(c.layouts.size());
	for (int r = 0; r < rounds; ++r) {
		run.raw.results.push_back(measure(c.baseline, seconds));
		run.lib.results.push_back(measure(c.library, seconds));
		for (std::size_t i = 0; i < c.layouts.size(); ++i)
			run.layouts[i].results.push_back(measure(c.layouts[i].make, seconds));
	}
	return run;
}

// The goal is 0.95 of the raw client, or, where a geometry cannot reach it,
// 0.98 of the fastest layout client. A library that only keeps up with the
// layout client placing rows as it does is said as such: that is the price
// of the layout it chose, not a met goal.
const char *speed_goal(double over_raw, double over_best, double over_own)
{
	if (over_raw >= 0.95)
		return "speed:ok";
	if (over_best >= 0.98)
		return "speed:ok(best)";
	return over_own >= 0.98 ? "speed:LOW(own ok)" : "speed:LOW";
}

void print_layout_header(const char *first, const std::vector<LayoutPlan> &plans)
{
	std::printf("%-16s", first);
	for (const LayoutPlan &plan : plans)
		std::printf(" %9s", plan.name().c_str());
	std::printf("\n");
}

// The standard cases: the library against raw and the best layout client,
// with calls, faults and memory; then every layout client against raw.
int run_standard(const std::vector<Case> &cases, double seconds, int rounds)
{
	int status = 0;
	struct LayoutRow {
		std::string name;
		std::vector<double> ratios, calls;
	};
	std::vector<LayoutRow> layout_rows;
	std::printf("%d rounds of %.2f s per client and case; medians shown\n\n", rounds, seconds);
	std::printf("%-16s %9s %9s %9s %7s %-9s %8s %8s  %-11s %-11s %-22s %s\n", "case",
	            "frame KB", "raw fps", "lib fps", "lib/raw", "best", "lib/best", "lib/own",
	            "calls/frame", "faults/frm", "RSS KB start+growth", "goals");
	for (const Case &c : cases) {
		const CaseRun run = run_case(c, seconds, rounds);
		if (!run.ok()) {
			std::printf("%-16s failed (%s)\n", c.name.c_str(),
			            !run.raw.ok() ? "raw client" : !run.lib.ok() ? "library" : "layout client");
			status = 1;
			continue;
		}
		const double over_raw = CaseRun::ratio(run.lib, run.raw);
		const int best = run.best_layout(c);
		const double over_best = best < 0 ? over_raw : CaseRun::ratio(run.lib, run.layouts[best]);
		const long frame_kb = long((c.frame_bytes + 1023) / 1024);
		// Memory is resident in whole pages, and the allocator's record of a
		// block lies in front of it.
		const long page = ::sysconf(_SC_PAGESIZE);
		const long buffer_kb = long((c.buffer_bytes + 64 + page - 1) / page * page / 1024);
		// The growth counts the pages of code and data the library touches
		// for its first frames too (12 KB for native images).
		const long first_use_kb = 16;
		// Receives taken as the payload arrives: as many as the layout
		// client taking it the same way needed, one more at most.
		const double calls_goal = c.arrival_calls
		                              ? run.layouts[c.own_layout].calls_per_frame() + 1
		                              : c.minimum_calls + 0.001;
		char calls[32], faults[32], peak[48], best_over[16], own_over[16];
		std::snprintf(calls, sizeof(calls), "%.2f/%.2f", run.raw.calls_per_frame(),
		              run.lib.calls_per_frame());
		std::snprintf(faults, sizeof(faults), "%.2f/%.2f", run.raw.faults_per_frame(),
		              run.lib.faults_per_frame());
		std::snprintf(peak, sizeof(peak), "%ld+%ld/%ld+%ld", run.raw.peak_kb() - run.raw.growth_kb(),
		              run.raw.growth_kb(), run.lib.peak_kb() - run.lib.growth_kb(),
		              run.lib.growth_kb());
		std::snprintf(best_over, sizeof(best_over), best < 0 ? "-" : "%.3f", over_best);
		const double over_own =
		    c.own_layout < 0 ? over_raw : CaseRun::ratio(run.lib, run.layouts[c.own_layout]);
		std::snprintf(own_over, sizeof(own_over), c.own_layout < 0 ? "-" : "%.3f", over_own);
		std::printf("%-16s %9ld %9.0f %9.0f %7.3f %-9s %8s %8s  %-11s %-11s %-22s %s %s %s\n",
		            c.name.c_str(), frame_kb, run.raw.fps(), run.lib.fps(), over_raw,
		            best < 0 ? "-" : c.layouts[best].name.c_str(), best_over, own_over, calls,
		            faults, peak, speed_goal(over_raw, over_best, over_own),
		            run.lib.calls_per_frame() <= calls_goal ? "calls:ok" : "calls:HIGH",
		            run.lib.growth_kb() - run.raw.growth_kb() <= buffer_kb + first_use_kb
		                ? "memory:ok"
		                : "memory:HIGH");
		std::fflush(stdout);
		if (!c.layouts.empty()) {
			LayoutRow row{c.name, {}, {}};
			for (const Rounds &layout : run.layouts) {
				row.ratios.push_back(CaseRun::ratio(layout, run.raw));
				row.calls.push_back(layout.calls_per_frame());
			}
			layout_rows.push_back(std::move(row));
		}
	}
	std::printf("\ncalls/frame: socket calls and polls seen by the interposer, plus commands "
	            "the camera stand-in recorded (raw/lib); the library's minimum is 3 (PULL, "
	            "header, payload) and one more per further block or batch of rows for "
	            "row-placed frames (rows of %u bytes or more: %u rows a receive; shorter ones: "
	            "blocks of %u KB on this processor, taken as they arrive where the payload "
	            "is longer than one), 2 for native images (the wait and the queue command).\n",
	            scatter_row_bytes(), kRowsPerReceive, block_bytes() / 1024);
	std::printf("RSS: resident once set up (raw/lib), + the most it grew while pulling frames; "
	            "the raw client's growth is the harness's own.\n");
	std::printf("best: the fastest layout client that leaves the rows' tails as the allocator "
	            "gave them, as the library does (overwrite does not: it shows what keeping them "
	            "costs); own: the layout client that places rows "
	            "as the library does.\n");
	std::printf("goals: lib >= 0.95 x raw (median of paired rounds), or >= 0.98 x the "
	            "best layout client (ok(best)); LOW(own ok): only the own layout client kept up "
	            "with; calls at the minimum (for payloads taken as they arrive: at most one more "
	            "than the own layout client's); lib growth <= raw growth + "
	            "one frame of the library's memory + 16 KB of code and data it touches first.\n");
	std::printf("faults/frm: minor page faults per frame (raw/lib); a frame mapped afresh each "
	            "time would show one per 4 KB page.\n");
	if (!layout_rows.empty()) {
		std::printf("\nHand-written layout clients (a fresh aligned buffer per frame, rows at the "
		            "library's stride): fps against the raw client, and system calls per frame:\n");
		print_layout_header("case", layout_plans());
		for (const LayoutRow &row : layout_rows) {
			std::printf("%-16s", row.name.c_str());
			for (double r : row.ratios)
				std::printf(" %9.3f", r);
			std::printf("\n%-16s", "  calls/frame");
			for (double calls : row.calls)
				std::printf(" %9.1f", calls);
			std::printf("\n");
		}
	}
	return status;
}

// The layout grid: every geometry with the library and every layout client
// against raw.
int run_grid(const std::vector<Case> &cases, double seconds, int rounds)
{
	int status = 0;
	std::printf("%d rounds of %.2f s per client and geometry; fps against the raw client, "
	            "medians of paired rounds\n\n",
	            rounds, seconds);
	std::printf("%-16s %8s %8s %6s", "rows", "frame KB", "raw fps", "lib");
	for (const LayoutPlan &plan : layout_plans())
		std::printf(" %9s", plan.name().c_str());
	std::printf("  %-9s %8s %8s\n", "best", "lib/best", "lib/own");
	for (const Case &c : cases) {
		const CaseRun run = run_case(c, seconds, rounds);
		if (!run.ok()) {
			std::printf("%-16s failed\n", c.name.c_str());
			status = 1;
			continue;
		}
		std::printf("%-16s %8zu %8.0f %6.3f", c.name.c_str(), (c.frame_bytes + 1023) / 1024,
		            run.raw.fps(), CaseRun::ratio(run.lib, run.raw));
		for (const Rounds &layout : run.layouts)
			std::printf(" %9.3f", CaseRun::ratio(layout, run.raw));
		const int best = run.best_layout(c);
		if (best >= 0)
			std::printf("  %-9s %8.3f", c.layouts[best].name.c_str(),
			            CaseRun::ratio(run.lib, run.layouts[best]));
		if (c.own_layout >= 0)
			std::printf(" %8.3f", CaseRun::ratio(run.lib, run.layouts[c.own_layout]));
		std::printf("\n");
		std::fflush(stdout);
	}
	return status;
}

// ---------------------------------------------------------------------------
// The per-frame cost of a fresh 16-byte-aligned buffer. Each frame is
// written whole (as a receive would) into: one buffer kept for every frame;
// a buffer from posix_memalign freed after each frame, as the library's
// frames are (the allocator hands the freed block back); and the same with
// the allocator's mapping threshold held at 512 KB, where a 32-bit glibc
// caps its sliding threshold, so that larger frames are mapped afresh each
// time as on the camera.

enum class Allocation { Reused, Fresh, Fresh32 };

struct AllocationResult {
	bool ok = false;
	double ns_per_frame = 0;
	double faults_per_frame = 0;
};

AllocationResult allocation_here(std::size_t bytes, Allocation mode, double seconds)
{
	AllocationResult result;
	if (mode == Allocation::Fresh32)
		::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
	void *kept = nullptr;
	if (mode == Allocation::Reused && ::posix_memalign(&kept, 16, bytes) != 0)
		return result;
	unsigned char fill = 0;
	auto frame = [&]() -> bool {
		void *data = kept;
		if (!data && ::posix_memalign(&data, 16, bytes) != 0)
			return false;
		std::memset(data, ++fill, bytes);
		// Keeps the writes from being dropped as dead.
		asm volatile("" : : "r"(data) : "memory");
		if (data != kept)
			std::free(data);
		return true;
	};
	for (int i = 0; i < 5; ++i)
		if (!frame())
			return result;
	rusage before{}, after{};
	getrusage(RUSAGE_SELF, &before);
	unsigned long frames = 0;
	const auto start = Clock::now();
	const auto end = start + std::chrono::duration<double>(seconds);
	Clock::time_point now;
	do {
		if (!frame())
			return result;
		++frames;
		now = Clock::now();
	} while (now < end);
	getrusage(RUSAGE_SELF, &after);
	std::free(kept);
	result.ok = true;
	result.ns_per_frame = std::chrono::duration<double, std::nano>(now - start).count() / frames;
	result.faults_per_frame = double(after.ru_minflt - before.ru_minflt) / frames;
	return result;
}

AllocationResult allocation(std::size_t bytes, Allocation mode, double seconds)
{
	return in_child<AllocationResult>([&] { return allocation_here(bytes, mode, seconds); });
}

int run_allocation(double seconds, int rounds)
{
	std::printf("\nA fresh 16-byte-aligned buffer per frame against one kept buffer, each "
	            "frame written whole; microseconds per frame (page faults per frame), medians "
	            "of %d rounds:\n",
	            rounds);
	std::printf("%-22s %16s %16s %10s %20s\n", "frame bytes", "kept", "fresh (reused)", "extra",
	            "fresh, 512 KB limit");
	const std::pair<const char *, std::size_t> sizes[] = {
		{"64 KB", 64 * 1024},        {"368 x 640 (360x640)", 368 * 640},
		{"256 KB", 256 * 1024},      {"1 MB", 1024 * 1024},
		{"1088 x 1920", 1088 * 1920}, {"2 MB", 2048 * 1024},
		{"8 MB", 8192 * 1024},
	};
	int status = 0;
	for (const auto &[name, bytes] : sizes) {
		std::vector<double> times[3], faults[3];
		bool ok = true;
		for (int r = 0; r < rounds && ok; ++r) {
			for (Allocation mode : {Allocation::Reused, Allocation::Fresh, Allocation::Fresh32}) {
				AllocationResult result = allocation(bytes, mode, seconds);
				ok = ok && result.ok;
				times[int(mode)].push_back(result.ns_per_frame / 1000);
				faults[int(mode)].push_back(result.faults_per_frame);
			}
		}
		if (!ok) {
			std::printf("%-22s failed\n", name);
			status = 1;
			continue;
		}
		char cells[3][32];
		for (int m = 0; m < 3; ++m)
			std::snprintf(cells[m], sizeof(cells[m]), "%.2f (%.1f)", median(times[m]),
			              median(faults[m]));
		std::printf("%-22s %16s %16s %10.2f %20s\n", name, cells[0], cells[1],
		            median(times[1]) - median(times[0]), cells[2]);
		std::fflush(stdout);
	}
	return status;
}

// Bounded waits: how long a wait of T ms on a daemon that stalls before the
// frame really takes (the time-out is a lower bound; the overshoot is
// scheduling), and what a frame costs through the bounded call against the
// unbounded one, on an in-process daemon stand-in with 16-byte frames.
void bounded_waits(const std::string &dir)
{
	using std::chrono::duration;
	sim::FakeDaemon daemon(dir + "/bounded-waits");
	if (!daemon.start()) {
		std::printf("bounded waits: the daemon stand-in did not start\n");
		return;
	}
	sim::redirect_daemon_socket(daemon.path().c_str());

	std::printf("\nbounded waits on a stalled daemon: elapsed - time-out, microseconds\n");
	std::printf("%-10s %6s %9s %9s %9s\n", "time-out", "waits", "min", "median", "max");
	sim::SessionScript stalled;
	stalled.delivery = sim::stall_at({{0, 0, std::chrono::hours(1)}});
	daemon.set_script(stalled);
	mirvo_stream *stream = mirvo_open_stream(IMAGE_JPEG, "");
	for (int timeout : {0, 1, 10, 100}) {
		const int waits = timeout >= 100 ? 20 : 100;
		std::vector<double> over;
		for (int i = 0; i < waits && stream; ++i) {
			Clock::time_point start = Clock::now();
			mirvo_frame *frame = mirvo_get_frame_timeout(stream, timeout);
			double took = duration<double, std::micro>(Clock::now() - start).count();
			mirvo_frame_free(frame);
			over.push_back(took - timeout * 1000.0);
		}
		if (over.empty())
			break;
		std::printf("%7d ms %6zu %9.0f %9.0f %9.0f\n", timeout, over.size(),
		            *std::min_element(over.begin(), over.end()), median(over),
		            *std::max_element(over.begin(), over.end()));
	}
	mirvo_close_stream(stream);

	sim::redirect_daemon_socket(nullptr);
	daemon.stop();
}

// The bounded calls against the blocking one, frames of 16 bytes to 1 MB on
// a stand-in of their own: a timed call per frame, and an event loop (the
// request with a time-out of 0, poll() for readability, the frame with a
// time-out), in alternating rounds with mirvo_get_frame(). The goals: 0.95
// of the blocking call for the timed call, 0.90 for the event loop, and no
// more system calls than the blocking call needs plus the waits (the event
// loop's own poll() is one).
int bounded_rounds(const std::string &dir, double seconds, int rounds)
{
	const std::vector<StreamCase> streams = {
		{"plain 16 B", IMAGE_JPEG, "", plain_frame(16)},
		{"plain 4 KB", IMAGE_JPEG, "", plain_frame(4 * 1024)},
		{"plain 64 KB", IMAGE_JPEG, "", plain_frame(64 * 1024)},
		{"plain 256 KB", IMAGE_JPEG, "", plain_frame(256 * 1024)},
		{"plain 1 MB", IMAGE_JPEG, "", plain_frame(1024 * 1024)},
		y800_case(1024, 1024),
		y800_case(1000, 1000),
	};
	DaemonProcess daemon;
	if (!daemon.start(dir, streams)) {
		std::printf("bounded rounds: the daemon stand-in did not start\n");
		return 1;
	}
	std::printf("\nbounded calls against mirvo_get_frame(), %d alternating rounds of %.2f s; "
	            "medians\n", rounds, seconds);
	std::printf("%-16s %10s %8s %8s  %-17s %s\n", "case", "block fps", "timed", "loop",
	            "calls block/timed/loop", "goals");
	int status = 0;
	for (std::size_t i = 0; i < streams.size(); ++i) {
		const StreamCase &s = streams[i];
		const std::string path = DaemonProcess::socket_path(dir, i);
		const ClientFactory clients[3] = {
		    factory<LibraryClient>(path, s.media_type, s.props),
		    factory<TimedLibraryClient>(path, s.media_type, s.props, false),
		    factory<TimedLibraryClient>(path, s.media_type, s.props, true),
		};
		Rounds results[3];
		for (int r = 0; r < rounds; ++r)
			for (int k = 0; k < 3; ++k)
				results[k].results.push_back(measure(clients[k], seconds));
		if (!results[0].ok() || !results[1].ok() || !results[2].ok()) {
			std::printf("%-16s failed\n", s.name.c_str());
			status = 1;
			continue;
		}
		const double timed = CaseRun::ratio(results[1], results[0]);
		const double loop = CaseRun::ratio(results[2], results[0]);
		const double calls[3] = {results[0].calls_per_frame(), results[1].calls_per_frame(),
		                         results[2].calls_per_frame()};
		char counts[48];
		std::snprintf(counts, sizeof(counts), "%.2f/%.2f/%.2f", calls[0], calls[1], calls[2]);
		// The waits: the timed call's one for the answer to its request,
		// the event loop's poll().
		const bool calls_ok = calls[1] <= calls[0] + 1.01 && calls[2] <= calls[0] + 1.01;
		std::printf("%-16s %10.0f %8.3f %8.3f  %-22s %s %s %s\n", s.name.c_str(),
		            results[0].fps(), timed, loop, counts, timed >= 0.95 ? "timed:ok" : "timed:LOW",
		            loop >= 0.90 ? "loop:ok" : "loop:LOW", calls_ok ? "calls:ok" : "calls:HIGH");
		std::fflush(stdout);
	}
	for (std::size_t i = 0; i < streams.size(); ++i)
		::unlink(DaemonProcess::socket_path(dir, i).c_str());
	return status;
}

struct Options {
	double seconds = 0.5;
	int rounds = 7;
	bool grid = false;
	const char *only = nullptr;  // cases whose name contains this
	bool one_cpu = false;        // the stand-in and the client share a processor
	bool bounded = false;        // only the bounded calls against the blocking one
};

int run(const Options &options)
{
	const char *tmp = std::getenv("TMPDIR");
	std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirvo-bench-XXXXXX";
	if (!::mkdtemp(dir.data())) {
		std::perror("mirvo-bench: mkdtemp");
		return 1;
	}
	std::vector<int> cpus = allowed_cpus();
	if (options.one_cpu && !cpus.empty()) {
		g_daemon_cpu = g_client_cpu = cpus.back();
	} else if (cpus.size() >= 2) {
		g_daemon_cpu = cpus[cpus.size() - 2];
		g_client_cpu = cpus[cpus.size() - 1];
	}
	std::vector<StreamCase> streams = options.grid ? grid_cases() : stream_cases();
	if (options.only)
		streams.erase(std::remove_if(streams.begin(), streams.end(),
		                             [&](const StreamCase &s) {
			                             return s.name.find(options.only) == std::string::npos;
		                             }),
		              streams.end());
	// No system bus: a native session asks for its channel's framerate,
	// fails at once and is created without a period.
	const std::string no_bus = "unix:path=" + dir + "/no-system-bus";
	::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_bus.c_str(), 1);

	const std::vector<Case> cases = all_cases(dir, streams, !options.grid && !options.only);

	int status = 0;
	{
		DaemonProcess daemon;
		if (options.bounded) {
			const std::string bounded_dir = dir + "/bounded";
			status = ::mkdir(bounded_dir.c_str(), 0700) == 0
			             ? bounded_rounds(bounded_dir, options.seconds, options.rounds)
			             : 1;
			::rmdir(bounded_dir.c_str());
		} else if (!daemon.start(dir, streams)) {
			std::fprintf(stderr, "mirvo-bench: the daemon stand-in did not start\n");
			status = 1;
		} else if (options.grid) {
			status = run_grid(cases, options.seconds, options.rounds);
		} else {
			status = run_standard(cases, options.seconds, options.rounds);
			status |= run_allocation(options.seconds / 5, options.rounds);
			if (!options.only) {
				bounded_waits(dir);
				const std::string bounded_dir = dir + "/bounded";
				if (::mkdir(bounded_dir.c_str(), 0700) == 0) {
					status |= bounded_rounds(bounded_dir, options.seconds, options.rounds);
					::rmdir(bounded_dir.c_str());
				} else {
					status = 1;
				}
			}
		}
	}
	for (std::size_t i = 0; i < streams.size(); ++i)
		::unlink(DaemonProcess::socket_path(dir, i).c_str());
	::rmdir(dir.c_str());
	return status;
}

void usage()
{
	std::printf(
	    "Usage: mirvo-bench [OPTION]...\n"
	    "Measures frames per second of libmirvo against a raw client of the streaming\n"
	    "daemon's protocol and against hand-written clients of the same aligned row\n"
	    "layout, on a daemon stand-in over a Unix socket; native images against a raw\n"
	    "client of the camera driver stand-in; the per-frame cost of a fresh\n"
	    "16-byte-aligned buffer; how long bounded waits on a stalled daemon take; and\n"
	    "the bounded calls against the blocking one, timed and in an event loop.\n"
	    "The figures are this machine's and are printed only.\n"
	    "\n"
	    "Options:\n"
	    "  --seconds S   length of one measurement (one client, case and round), in\n"
	    "                seconds; default 0.5\n"
	    "  --rounds R    rounds per case; every ratio is the median over them; default 7\n"
	    "  --grid        measure the row layouts over row lengths and frame sizes\n"
	    "                instead of the standard cases; default off\n"
	    "  --case TEXT   measure only the stream cases (or geometries) whose name\n"
	    "                contains TEXT, and no native cases; default all\n"
	    "  --one-cpu     run the stand-in and the measured client on one processor,\n"
	    "                as on a single-core camera, instead of one each; default off\n"
	    "  --bounded     measure only the bounded calls against the blocking one\n"
	    "  -h, --help    print this help and exit\n"
	    "\n"
	    "Exit status:\n"
	    "  0  every case was measured\n"
	    "  1  a case or the set-up failed\n"
	    "  2  the command line was not understood\n"
	    "\n"
	    "Environment:\n"
	    "  TMPDIR                   where the stand-in's sockets go; default /tmp\n"
	    "  DBUS_SYSTEM_BUS_ADDRESS  not read: set for the program's own native sessions\n"
	    "                           to a path where no bus listens\n");
}

int usage_error(const char *program, const char *what, const char *option)
{
	std::fprintf(stderr, "%s: %s '%s'; run '%s --help' for usage\n", program, what, option,
	             program);
	return 2;
}

} // namespace
} // namespace mirvo::bench

int main(int argc, char **argv)
{
	using namespace mirvo::bench;
	const char *program = "mirvo-bench";
	Options options;
	for (int i = 1; i < argc; ++i) {
		const char *arg = argv[i];
		if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
			usage();
			return 0;
		}
		if (std::strcmp(arg, "--grid") == 0) {
			options.grid = true;
			continue;
		}
		if (std::strcmp(arg, "--one-cpu") == 0) {
			options.one_cpu = true;
			continue;
		}
		if (std::strcmp(arg, "--bounded") == 0) {
			options.bounded = true;
			continue;
		}
		if (std::strcmp(arg, "--case") == 0) {
			if (i + 1 >= argc)
				return usage_error(program, "missing value for", arg);
			options.only = argv[++i];
			continue;
		}
		const bool seconds = std::strcmp(arg, "--seconds") == 0;
		if (!seconds && std::strcmp(arg, "--rounds") != 0)
			return usage_error(program, "unknown option", arg);
		if (i + 1 >= argc)
			return usage_error(program, "missing value for", arg);
		const char *value = argv[++i];
		char *end = nullptr;
		errno = 0;
		if (seconds) {
			options.seconds = std::strtod(value, &end);
			if (errno || end == value || *end || !(options.seconds > 0))
				return usage_error(program, "--seconds needs a positive number, not", value);
		} else {
			long rounds = std::strtol(value, &end, 10);
			if (errno || end == value || *end || rounds <= 0 || rounds > INT_MAX)
				return usage_error(program, "--rounds needs a positive whole number, not", value);
			options.rounds = int(rounds);
		}
	}
	return run(options);
}
