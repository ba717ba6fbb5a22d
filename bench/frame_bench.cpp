// mirvo-bench [--seconds S] [--rounds R]: frames per second of the library
// against a raw client of the same protocol, on the same daemon stand-in
// over a real socket, with system calls, page faults and peak memory per
// case; and native images against a raw client of the camera driver
// stand-in, which lives in this program.
//
// Processes: the stand-in runs in a process of its own, serving every case
// on its own socket with its frame message built beforehand and sent in one
// call. Each measurement (one case, one client, one round) runs in a fresh
// child process, so that its peak resident memory is its own.
#include "call_counter.h"
#include "camera_driver.h"
#include "daemon_redirect.h"
#include "fake_daemon.h"
#include "frame_source.h"
#include "mirvo.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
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

struct Case {
	std::string name;
	std::size_t frame_bytes;       // payload bytes per frame
	std::size_t buffer_bytes;      // the library's frame memory (aligned rows)
	unsigned minimum_calls;        // system calls per frame the protocol needs
	ClientFactory baseline;
	ClientFactory library;
};

// A case served by the daemon stand-in.
struct StreamCase {
	const char *name;
	const char *media_type;
	const char *props;
	sim::Frame frame;
	unsigned minimum_calls;
	std::size_t buffer_bytes = 0;  // 0: the payload's size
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

// Rows the library takes in one scatter receive.
constexpr unsigned kRowsPerReceive = 64;

unsigned row_placed_calls(uint32_t rows)
{
	return 2 + (rows + kRowsPerReceive - 1) / kRowsPerReceive;
}

std::vector<StreamCase> stream_cases()
{
	return {
		{"plain 100 KB", IMAGE_JPEG, "resolution=640x480", plain_frame(100 * 1024), 3},
		{"plain 2 MB", IMAGE_JPEG, "resolution=1920x1080", plain_frame(2 * 1024 * 1024), 3},
		{"Y800 1920x1080", IMAGE_UNCOMPRESSED, "sdk_format=Y800&resolution=1920x1080",
		 y800_frame(1920, 1080), 3},
		{"Y800 1080x1920", IMAGE_UNCOMPRESSED, "sdk_format=Y800&resolution=1080x1920",
		 y800_frame(1080, 1920), row_placed_calls(1920), 1088 * 1920},
		{"Y800 360x640", IMAGE_UNCOMPRESSED, "sdk_format=Y800&resolution=360x640",
		 y800_frame(360, 640), row_placed_calls(640), 368 * 640},
	};
}

// The physical limit of the protocol: PULL, then header and payload with
// plain recv calls into one buffer that is reused for every frame.
class RawClient : public Client {
public:
	RawClient(const std::string &path, std::size_t max_payload) : buffer_(max_payload)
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
	~RawClient() override
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	bool ok() const { return ok_; }

	bool next_frame() override
	{
		unsigned char header[24];
		if (::send(fd_, "PULL\n", 5, MSG_NOSIGNAL) != 5 ||
		    ::recv(fd_, header, sizeof(header), MSG_WAITALL) != sizeof(header))
			return false;
		uint32_t size;
		std::memcpy(&size, header, sizeof(size));
		return size <= buffer_.size() &&
		       ::recv(fd_, buffer_.data(), size, MSG_WAITALL) == static_cast<ssize_t>(size);
	}

private:
	int fd_ = -1;
	bool ok_ = false;
	std::vector<unsigned char> buffer_;
};

// mirvo_get_frame() + mirvo_frame_free() on a stream opened on the case's socket.
class LibraryClient : public Client {
public:
	LibraryClient(const std::string &path, const char *media_type, const char *props)
	{
		sim::redirect_daemon_socket(path.c_str());
		stream_ = mirvo_open_stream(media_type, props);
	}
	~LibraryClient() override { mirvo_close_stream(stream_); }
	bool ok() const { return stream_ != nullptr; }

	bool next_frame() override
	{
		mirvo_frame *frame = mirvo_get_frame(stream_);
		mirvo_frame_free(frame);
		return frame != nullptr;
	}

private:
	mirvo_stream *stream_ = nullptr;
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
		unsigned char setup[sim::kCamSetupSize] = {};
		put(setup, 0, 2);
		setup[4] = 1;
		put(setup, 16, width);
		put(setup, 20, height);
		if (::ioctl(fd_, sim::kCamCreate, setup) != 0)
			return;
		created_ = true;
		for (Slot &slot : slots_) {
			slot.request_offset = ::ioctl(fd_, sim::kCamNewRequest, 2UL);
			slot.request = map(4, slot.request_offset);
			if (!slot.request)
				return;
			slot.image_offset =
			    ::ioctl(fd_, sim::kCamNewImage, static_cast<unsigned long>(length_));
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
				::ioctl(fd_, sim::kCamReleaseImage,
				        static_cast<unsigned long>(slot.image_offset));
			if (slot.request)
				::munmap(slot.request, 4);
		}
		if (created_)
			::ioctl(fd_, sim::kCamDestroy);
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
		return ::ioctl(fd_, sim::kCamQueue,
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
				script.prebuilt = std::make_shared<const std::vector<std::string>>(
				    std::vector<std::string>{cases[i].frame.message()});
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

// Runs one measurement in a child process and hands back its result.
Result measure(const ClientFactory &make, double seconds)
{
	int pipe_fds[2];
	if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
		return {};
	std::fflush(nullptr);
	pid_t pid = ::fork();
	if (pid == 0) {
		pin_to(g_client_cpu);
		::close(pipe_fds[0]);
		Result result = measure_here(make, seconds);
		(void)!::write(pipe_fds[1], &result, sizeof(result));
		::_exit(0);
	}
	::close(pipe_fds[1]);
	Result result;
	if (pid < 0 || ::read(pipe_fds[0], &result, sizeof(result)) != sizeof(result))
		result = {};
	::close(pipe_fds[0]);
	if (pid > 0)
		::waitpid(pid, nullptr, 0);
	return result;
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
// the stand-in in `dir`, then the native cases on the camera stand-in.
std::vector<Case> all_cases(const std::string &dir, const std::vector<StreamCase> &streams)
{
	std::vector<Case> cases;
	for (std::size_t i = 0; i < streams.size(); ++i) {
		const StreamCase &s = streams[i];
		const std::string path = DaemonProcess::socket_path(dir, i);
		cases.push_back({s.name, s.frame.payload.size(),
		                 s.buffer_bytes ? s.buffer_bytes : s.frame.payload.size(), s.minimum_calls,
		                 factory<RawClient>(path, s.frame.payload.size()),
		                 factory<LibraryClient>(path, s.media_type, s.props)});
	}
	for (const NativeCase &n : native_cases()) {
		const std::size_t bytes = native_buffer_bytes(n.width, n.height);
		cases.push_back({n.name, bytes, bytes, 2,
		                 factory<RawNativeClient>(n.channel, n.width, n.height),
		                 factory<NativeLibraryClient>(n.channel, n.width, n.height)});
	}
	return cases;
}

int run(double seconds, int rounds)
{
	char dir_template[] = "/tmp/mirvo-bench-XXXXXX";
	if (!::mkdtemp(dir_template)) {
		std::perror("mirvo-bench: mkdtemp");
		return 1;
	}
	const std::string dir = dir_template;
	std::vector<int> cpus = allowed_cpus();
	if (cpus.size() >= 2) {
		g_daemon_cpu = cpus[cpus.size() - 2];
		g_client_cpu = cpus[cpus.size() - 1];
	}
	const std::vector<StreamCase> streams = stream_cases();
	// No system bus: a native session asks for its channel's framerate,
	// fails at once and is created without a period.
	const std::string no_bus = "unix:path=" + dir + "/no-system-bus";
	::setenv("DBUS_SYSTEM_BUS_ADDRESS", no_bus.c_str(), 1);

	const std::vector<Case> cases = all_cases(dir, streams);

	int status = 0;
	{
		DaemonProcess daemon;
		if (!daemon.start(dir, streams)) {
			std::fprintf(stderr, "mirvo-bench: the daemon stand-in did not start\n");
			return 1;
		}

		std::printf("%d rounds of %.2f s per client and case; medians shown\n\n", rounds,
		            seconds);
		std::printf("%-16s %9s %9s %9s %6s  %-11s %-11s %-22s %s\n", "case", "frame KB",
		            "raw fps", "lib fps", "ratio", "calls/frame", "faults/frm",
		            "RSS KB start+growth", "goals");
		for (const Case &c : cases) {
			// Raw and library rounds alternate, and each library round is
			// compared with the raw round just before it, so that a machine
			// that slows down or speeds up meanwhile affects both alike.
			Rounds raw, lib;
			std::vector<double> ratios;
			for (int r = 0; r < rounds; ++r) {
				raw.results.push_back(measure(c.baseline, seconds));
				lib.results.push_back(measure(c.library, seconds));
				if (raw.results.back().ok && lib.results.back().ok)
					ratios.push_back(lib.results.back().fps / raw.results.back().fps);
			}
			if (!raw.ok() || !lib.ok()) {
				std::printf("%-16s failed (%s)\n", c.name.c_str(),
				            raw.ok() ? "library" : "raw client");
				status = 1;
				continue;
			}
			const double ratio = median(ratios);
			const long frame_kb = long((c.frame_bytes + 1023) / 1024);
			// Memory is resident in whole pages.
			const long page = ::sysconf(_SC_PAGESIZE);
			const long buffer_kb = long((c.buffer_bytes + page - 1) / page * page / 1024);
			char calls[32], faults[32], peak[48];
			std::snprintf(calls, sizeof(calls), "%.2f/%.2f", raw.calls_per_frame(),
			              lib.calls_per_frame());
			std::snprintf(faults, sizeof(faults), "%.2f/%.2f", raw.faults_per_frame(),
			              lib.faults_per_frame());
			std::snprintf(peak, sizeof(peak), "%ld+%ld/%ld+%ld", raw.peak_kb() - raw.growth_kb(),
			              raw.growth_kb(), lib.peak_kb() - lib.growth_kb(), lib.growth_kb());
			std::printf("%-16s %9ld %9.0f %9.0f %6.3f  %-11s %-11s %-22s %s %s %s\n",
			            c.name.c_str(), frame_kb, raw.fps(), lib.fps(), ratio, calls, faults,
			            peak, ratio >= 0.95 ? "speed:ok" : "speed:LOW",
			            lib.calls_per_frame() <= c.minimum_calls + 0.001 ? "calls:ok"
			                                                             : "calls:HIGH",
			            lib.growth_kb() - raw.growth_kb() <= buffer_kb ? "memory:ok"
			                                                           : "memory:HIGH");
			std::fflush(stdout);
		}
		std::printf("\ncalls/frame: socket calls and polls seen by the interposer, plus "
		            "commands the camera stand-in recorded (raw/lib); minimum 3, or 2 + "
		            "rows/%u rounded up for row-placed frames, or 2 for native images "
		            "(the wait and the queue command).\n",
		            kRowsPerReceive);
		std::printf("RSS: resident once set up (raw/lib), + the most it grew while pulling "
		            "frames; the raw client's growth is the harness's own.\n");
		std::printf("goals: lib fps >= 0.95 x raw (median of paired rounds); calls at the "
		            "minimum; lib growth <= raw growth + one frame of the library's memory.\n");
		std::printf("faults/frm: minor page faults per frame (raw/lib); a frame mapped "
		            "afresh each time would show one per 4 KB page.\n");
	}
	for (std::size_t i = 0; i < streams.size(); ++i)
		::unlink(DaemonProcess::socket_path(dir, i).c_str());
	::rmdir(dir.c_str());
	return status;
}

} // namespace
} // namespace mirvo::bench

int main(int argc, char **argv)
{
	double seconds = 0.5;
	int rounds = 7;
	for (int i = 1; i < argc; ++i) {
		if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
			seconds = std::atof(argv[++i]);
		} else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
			rounds = std::atoi(argv[++i]);
		} else {
			std::fprintf(stderr, "usage: %s [--seconds S] [--rounds R]\n", argv[0]);
			return 2;
		}
	}
	if (seconds <= 0 || rounds <= 0) {
		std::fprintf(stderr, "%s: --seconds and --rounds must be positive\n", argv[0]);
		return 2;
	}
	return mirvo::bench::run(seconds, rounds);
}
